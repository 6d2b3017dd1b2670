#include "internal/model/upload.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::GetTime;
using detail::PutTime;
using framework::json::Get;
using framework::json::Json;

void to_json(Json& j, const Upload& u) {
  j = Json::object();
  j["id"] = u.ID;
  j["fsis"] = u.Fsid;
  j["net_path"] = u.NetPath;
  j["media_id"] = u.MediaID;
  j["user_id"] = u.UserId;
  PutTime(j, "created_at", u.CreatedAt);
  PutTime(j, "updated_at", u.UpdatedAt);
  PutTime(j, "deleted_at", u.DeletedAt);
}

void from_json(const Json& j, Upload& u) {
  Get(j, "id", u.ID);
  Get(j, "fsis", u.Fsid);
  Get(j, "net_path", u.NetPath);
  Get(j, "media_id", u.MediaID);
  Get(j, "user_id", u.UserId);
  GetTime(j, "created_at", u.CreatedAt);
  GetTime(j, "updated_at", u.UpdatedAt);
  GetTime(j, "deleted_at", u.DeletedAt);
}

}  // namespace internal::model
