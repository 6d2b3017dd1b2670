/*
 * Gives a recording registration its JSON form and its serial number.
 */
#include "internal/model/record.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::AsTimeText;

// A second call changes nothing, because the SN is no longer empty by then.
void Record::BeforeCreate(Time now) {
  if (SN.empty()) SN = LocalSerial(now);
}

FIELDS(Record) {
  f("id", v.ID);
  f("sn", v.SN);
  f("teacher_sn", v.TeacherSN);
  f("teacher_name", v.TeacherName);
  f("course_name", v.CourseName);
  f("space_id", v.SpaceID);
  f("space_name", v.SpaceName);
  // Stays null in the JSON until UsedAt is set.
  f("used_at", v.UsedAt, AsTimeText{});
  f("created_at", v.CreatedAt, AsTimeText{});
  f("updated_at", v.UpdatedAt, AsTimeText{});
}
JSON_BOTH(Record)

}  // namespace internal::model
