#include "internal/model/record.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::GetTime;
using detail::PutTime;
using framework::json::Get;
using framework::json::Json;

void Record::BeforeCreate(Time now) {
  if (SN.empty()) SN = LocalSerial(now);
}

void to_json(Json& j, const Record& r) {
  j = Json::object();
  j["id"] = r.ID;
  j["sn"] = r.SN;
  j["teacher_sn"] = r.TeacherSN;
  j["teacher_name"] = r.TeacherName;
  j["course_name"] = r.CourseName;
  j["space_id"] = r.SpaceID;
  j["space_name"] = r.SpaceName;
  PutTime(j, "used_at", r.UsedAt);
  PutTime(j, "created_at", r.CreatedAt);
  PutTime(j, "updated_at", r.UpdatedAt);
}

void from_json(const Json& j, Record& r) {
  Get(j, "id", r.ID);
  Get(j, "sn", r.SN);
  Get(j, "teacher_sn", r.TeacherSN);
  Get(j, "teacher_name", r.TeacherName);
  Get(j, "course_name", r.CourseName);
  Get(j, "space_id", r.SpaceID);
  Get(j, "space_name", r.SpaceName);
  GetTime(j, "used_at", r.UsedAt);
  GetTime(j, "created_at", r.CreatedAt);
  GetTime(j, "updated_at", r.UpdatedAt);
}

}  // namespace internal::model
