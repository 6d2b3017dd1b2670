#pragma once
// Table "devices": one recording device.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/model/columns.h"
#include "internal/model/times.h"

namespace internal::model {

// A device as the device list shows it: never its login name or password;
// times as local date and time text.
struct DeviceListItem {
  std::int64_t ID = 0;
  std::string Name;
  std::string IP;
  std::string DeviceID;
  std::string CentralControlID;
  std::int8_t Type = 0;
  std::int64_t SubID = 0;
  std::string Position;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::int64_t Status = -1;  // the cached state; -1 unknown
};

struct Device {
  static constexpr std::string_view kTable = "devices";
  // deleted_at is a plain column here: deleting a device removes its row.
  static constexpr bool kSoftDelete = false;
  static constexpr std::array<Column, 13> kColumns = {{
      {"id", "id"},
      {"name", "name"},
      {"ip", "ip"},
      {"position", "position"},
      {"device_id", "dev_id"},
      {"central_control_id", "central_control_id"},
      {"sub_id", "sub_id"},
      {"type", "type"},
      {"username", "username"},
      {"password", "password"},
      {"created_at", "created_at"},
      {"updated_at", "updated_at"},
      {"deleted_at", ""},
  }};

  std::int64_t ID = 0;
  std::string Name;
  std::string IP;
  std::string Position;
  std::string DeviceID;
  std::string CentralControlID;
  std::int64_t SubID = 0;
  std::int8_t Type = 0;  // 0 discovered, 1 added by address (HTTP), 2 own line (MQTT)
  std::string Username;
  std::string Password;
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;

  static constexpr std::string_view TableName() { return kTable; }

  // The row of the device list, with its cached state.
  DeviceListItem ListItem(std::int64_t status) const;
};

void to_json(nlohmann::ordered_json& j, const DeviceListItem& d);

void to_json(nlohmann::ordered_json& j, const Device& d);
void from_json(const nlohmann::ordered_json& j, Device& d);

}  // namespace internal::model
