#include "internal/model/device.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::GetTime;
using detail::PutTime;
using framework::json::Get;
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

void to_json(Json& j, const Device& d) {
  j = Json::object();
  j["id"] = d.ID;
  j["name"] = d.Name;
  j["ip"] = d.IP;
  j["position"] = d.Position;
  j["dev_id"] = d.DeviceID;
  j["central_control_id"] = d.CentralControlID;
  j["sub_id"] = d.SubID;
  j["type"] = d.Type;
  j["username"] = d.Username;
  j["password"] = d.Password;
  PutTime(j, "created_at", d.CreatedAt);
  PutTime(j, "updated_at", d.UpdatedAt);
}

void from_json(const Json& j, Device& d) {
  Get(j, "id", d.ID);
  Get(j, "name", d.Name);
  Get(j, "ip", d.IP);
  Get(j, "position", d.Position);
  Get(j, "dev_id", d.DeviceID);
  Get(j, "central_control_id", d.CentralControlID);
  Get(j, "sub_id", d.SubID);
  Get(j, "type", d.Type);
  Get(j, "username", d.Username);
  Get(j, "password", d.Password);
  GetTime(j, "created_at", d.CreatedAt);
  GetTime(j, "updated_at", d.UpdatedAt);
}

}  // namespace internal::model
