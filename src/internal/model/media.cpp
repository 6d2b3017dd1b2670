/*
 * Lists the media record's fields for its JSON form. The uploads travel inside it as a nested
 * list, and DeletedAt is not listed, so a reader never sees or sets it.
 */
#include "internal/model/media.h"

#include "framework/utils/json/value_text.h"
#include "internal/model/json_fields.h"

namespace internal::model {

using detail::AsTimeText;

FIELDS(Media) {
  f("id", v.ID);
  f("course_id", v.CourseSN);
  f("channel", v.Channel);
  f("path", v.Path);
  f("size", v.Size);
  f("duration", v.Duration);
  f("cover", v.Cover);
  f("started_at", v.StartedAt, AsTimeText{});
  f("status", v.Status);
  f("failed_reason", v.FailedReason);
  f("created_at", v.CreatedAt, AsTimeText{});
  f("updated_at", v.UpdatedAt, AsTimeText{});
  f("uploads", v.Uploads);
}
JSON_BOTH(Media)
VALUE_TEXT(Media)

}  // namespace internal::model
