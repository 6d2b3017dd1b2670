#include "internal/model/device.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::AsTimeText;
using framework::json::Json;

Json Device::ToMap() const {
  Json m = Json::object();
  m["id"] = ID;
  m["name"] = Name;
  m["ip"] = IP;
  m["dev_id"] = DeviceID;
  m["central_control_id"] = CentralControlID;
  m["type"] = Type;
  m["sub_id"] = SubID;
  m["position"] = Position;
  m["created_at"] = LocalDateTime(CreatedAt);
  m["updated_at"] = LocalDateTime(UpdatedAt);
  return m;
}

FIELDS(Device) {
  f("id", v.ID);
  f("name", v.Name);
  f("ip", v.IP);
  f("position", v.Position);
  f("dev_id", v.DeviceID);
  f("central_control_id", v.CentralControlID);
  f("sub_id", v.SubID);
  f("type", v.Type);
  f("username", v.Username);
  f("password", v.Password);
  f("created_at", v.CreatedAt, AsTimeText{});
  f("updated_at", v.UpdatedAt, AsTimeText{});
}
JSON_BOTH(Device)

}  // namespace internal::model
