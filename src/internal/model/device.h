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

  // The form shown to the web front end; never holds the login name or password.
  nlohmann::ordered_json ToMap() const;
};

void to_json(nlohmann::ordered_json& j, const Device& d);
void from_json(const nlohmann::ordered_json& j, Device& d);

}  // namespace internal::model
