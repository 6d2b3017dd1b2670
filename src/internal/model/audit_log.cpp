/*
 * Gives audit entries two JSON forms: the full record, both written and read, and the list item,
 * only written, which AsListItem fills by renaming fields and leaving out the user id, payload and
 * update time.
 */
#include "internal/model/audit_log.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::AsTimeText;
using framework::json::OmitEmpty;

AuditLogListItem AuditLog::AsListItem() const {
  // Designated initializers have to follow the declaration order of AuditLogListItem, so
  // reordering its members breaks this.
  return {.ID = ID,
          .At = LocalDateTime(CreatedAt),
          .IP = IP,
          .Result = Response,
          .Type = Action,
          .Detail = Description,
          .UserName = Username};
}

FIELDS(AuditLogListItem) {
  f("id", v.ID);
  f("at", v.At);
  f("ip", v.IP);
  f("result", v.Result);
  f("type", v.Type);
  f("detail", v.Detail);
  f("user_name", v.UserName);
}
JSON_TO(AuditLogListItem)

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
