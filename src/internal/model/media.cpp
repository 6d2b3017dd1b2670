#include "internal/model/media.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::GetTime;
using detail::PutTime;
using framework::json::Get;
using framework::json::Json;

void to_json(Json& j, const Media& m) {
  j = Json::object();
  j["id"] = m.ID;
  j["course_id"] = m.CourseSN;
  j["channel"] = m.Channel;
  j["path"] = m.Path;
  j["size"] = m.Size;
  j["duration"] = m.Duration;
  j["cover"] = m.Cover;
  PutTime(j, "started_at", m.StartedAt);
  j["status"] = m.Status;
  j["failed_reason"] = m.FailedReason;
  PutTime(j, "created_at", m.CreatedAt);
  PutTime(j, "updated_at", m.UpdatedAt);
  Json uploads = Json::array();
  for (const auto& u : m.Uploads) uploads.push_back(u);
  j["uploads"] = std::move(uploads);
}

void from_json(const Json& j, Media& m) {
  Get(j, "id", m.ID);
  Get(j, "course_id", m.CourseSN);
  Get(j, "channel", m.Channel);
  Get(j, "path", m.Path);
  Get(j, "size", m.Size);
  Get(j, "duration", m.Duration);
  Get(j, "cover", m.Cover);
  GetTime(j, "started_at", m.StartedAt);
  Get(j, "status", m.Status);
  Get(j, "failed_reason", m.FailedReason);
  GetTime(j, "created_at", m.CreatedAt);
  GetTime(j, "updated_at", m.UpdatedAt);
  Get(j, "uploads", m.Uploads);
}

}  // namespace internal::model
