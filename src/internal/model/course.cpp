#include "internal/model/course.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::GetTime;
using detail::PutTime;
using framework::json::Get;
using framework::json::Json;

void to_json(Json& j, const Course& c) {
  j = Json::object();
  j["id"] = c.ID;
  j["sn"] = c.SN;
  j["name"] = c.Name;
  j["grade"] = c.Grade;
  j["teacher_sn"] = c.TeacherSN;
  j["teacher_name"] = c.TeacherName;
  j["json_path"] = c.JSONPath;
  j["duration"] = c.Duration;
  PutTime(j, "started_at", c.StartedAt);
  j["medias_count"] = c.MediasCount;
  j["media_duration"] = c.MediaDuration;
  j["live_id"] = c.LiveID;
  j["device_id"] = c.DeviceID;
  j["record_sn"] = c.RecordSN;
  j["space_id"] = c.SpaceID;
  j["space_location"] = c.SpaceName;
  j["classroom"] = c.Classroom;
  j["status"] = c.Status;
  PutTime(j, "created_at", c.CreatedAt);
  PutTime(j, "updated_at", c.UpdatedAt);
  Json medias = Json::array();
  for (const auto& m : c.Medias) medias.push_back(m);
  j["medias"] = std::move(medias);
}

void from_json(const Json& j, Course& c) {
  Get(j, "id", c.ID);
  Get(j, "sn", c.SN);
  Get(j, "name", c.Name);
  Get(j, "grade", c.Grade);
  Get(j, "teacher_sn", c.TeacherSN);
  Get(j, "teacher_name", c.TeacherName);
  Get(j, "json_path", c.JSONPath);
  Get(j, "duration", c.Duration);
  GetTime(j, "started_at", c.StartedAt);
  Get(j, "medias_count", c.MediasCount);
  Get(j, "media_duration", c.MediaDuration);
  Get(j, "live_id", c.LiveID);
  Get(j, "device_id", c.DeviceID);
  Get(j, "record_sn", c.RecordSN);
  Get(j, "space_id", c.SpaceID);
  Get(j, "space_location", c.SpaceName);
  Get(j, "classroom", c.Classroom);
  Get(j, "status", c.Status);
  GetTime(j, "created_at", c.CreatedAt);
  GetTime(j, "updated_at", c.UpdatedAt);
  Get(j, "medias", c.Medias);
}

}  // namespace internal::model
