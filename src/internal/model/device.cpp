/*
 * Gives a device record and its row in the device list their JSON forms. The full record is
 * written and read with its login name and password and with times as TimeText. The list row is
 * only written, and ListItem has already turned its times into local text, so its fields need no
 * time rule.
 */
#include "internal/model/device.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using detail::AsTimeText;

// The caller passes the status in because no column or member of Device holds it.
DeviceListItem Device::ListItem(std::int64_t status) const {
  return {.ID = ID,
          .Name = Name,
          .IP = IP,
          .DeviceID = DeviceID,
          .CentralControlID = CentralControlID,
          .Type = Type,
          .SubID = SubID,
          .Position = Position,
          .CreatedAt = LocalDateTime(CreatedAt),
          .UpdatedAt = LocalDateTime(UpdatedAt),
          .Status = status};
}

FIELDS(DeviceListItem) {
  f("id", v.ID);
  f("name", v.Name);
  f("ip", v.IP);
  f("dev_id", v.DeviceID);
  f("central_control_id", v.CentralControlID);
  f("type", v.Type);
  f("sub_id", v.SubID);
  f("position", v.Position);
  f("created_at", v.CreatedAt);
  f("updated_at", v.UpdatedAt);
  f("status", v.Status);
}
JSON_TO(DeviceListItem)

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
