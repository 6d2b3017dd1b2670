/*
 * Maps a course to and from JSON through a single field list, so a key changed here changes for
 * writing and reading alike.
 */
#include "internal/model/course.h"

#include "framework/utils/json/value_text.h"
#include "internal/model/json_fields.h"

namespace internal::model {

using detail::AsTimeText;

FIELDS(Course) {
  f("id", v.ID);
  f("sn", v.SN);
  f("name", v.Name);
  f("grade", v.Grade);
  f("teacher_sn", v.TeacherSN);
  f("teacher_name", v.TeacherName);
  f("json_path", v.JSONPath);
  f("duration", v.Duration);
  f("started_at", v.StartedAt, AsTimeText{});
  f("medias_count", v.MediasCount);
  f("media_duration", v.MediaDuration);
  f("live_id", v.LiveID);
  f("device_id", v.DeviceID);
  f("record_sn", v.RecordSN);
  f("space_id", v.SpaceID);
  // Key and member differ in name here: SpaceName travels as "space_location", so renaming either
  // one must leave the other alone.
  f("space_location", v.SpaceName);
  f("classroom", v.Classroom);
  f("status", v.Status);
  f("created_at", v.CreatedAt, AsTimeText{});
  f("updated_at", v.UpdatedAt, AsTimeText{});
  f("medias", v.Medias);
}
JSON_BOTH(Course)
VALUE_TEXT(Course)

}  // namespace internal::model
