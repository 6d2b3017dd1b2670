#include "internal/model/audit_log.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::AsTimeText;
using framework::json::Json;
using framework::json::OmitEmpty;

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

FIELDS(AuditLog) {
  f("id", v.ID);
  f("user_id", v.UserID, OmitEmpty{});
  f("username", v.Username, OmitEmpty{});
  f("ip", v.IP);
  f("action", v.Action);
  f("description", v.Description);
  f("payload", v.Payload);
  f("response", v.Response);
  f("created_at", v.CreatedAt, AsTimeText{});
  f("updated_at", v.UpdatedAt, AsTimeText{});
}
JSON_BOTH(AuditLog)

}  // namespace internal::model
