#include "internal/model/audit_log.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::GetTime;
using detail::PutTime;
using framework::json::Get;
using framework::json::Json;

Json AuditLog::AsListItem() const {
  Json m = Json::object();
  m["id"] = ID;
  m["at"] = LocalDateTime(CreatedAt);
  m["ip"] = IP;
  m["result"] = Response;
  m["type"] = Action;
  m["detail"] = Description;
  m["user_name"] = Username;
  return m;
}

void to_json(Json& j, const AuditLog& a) {
  j = Json::object();
  j["id"] = a.ID;
  if (a.UserID != 0) j["user_id"] = a.UserID;
  if (!a.Username.empty()) j["username"] = a.Username;
  j["ip"] = a.IP;
  j["action"] = a.Action;
  j["description"] = a.Description;
  j["payload"] = a.Payload;
  j["response"] = a.Response;
  PutTime(j, "created_at", a.CreatedAt);
  PutTime(j, "updated_at", a.UpdatedAt);
}

void from_json(const Json& j, AuditLog& a) {
  Get(j, "id", a.ID);
  Get(j, "user_id", a.UserID);
  Get(j, "username", a.Username);
  Get(j, "ip", a.IP);
  Get(j, "action", a.Action);
  Get(j, "description", a.Description);
  Get(j, "payload", a.Payload);
  Get(j, "response", a.Response);
  GetTime(j, "created_at", a.CreatedAt);
  GetTime(j, "updated_at", a.UpdatedAt);
}

}  // namespace internal::model
