#pragma once
// Request and response records of the device routes.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "tools/recorddevice/network_config.h"

namespace internal::protocol {

struct DeviceID {
  std::int64_t ID = 0;  // "id"
};

struct DeviceListReq {
  std::string IP;             // "ip": part of the address; empty: any
  std::string Name;           // "name": part of the name; empty: any
  std::int32_t Status = 0;    // "status": accepted, unused
  std::int32_t Page = 0;      // "page", from 0
  std::int32_t PageSize = 0;  // "limit"; below 1 means 20
};

struct AddDeviceReq {
  std::string IP;        // "ip"
  std::string Name;      // "name"
  std::string DeviceID;  // "dev_id"
  std::string Position;  // "position"
  std::string Username;  // "username"
  std::string Password;  // "password"
};

struct ModifyDeviceReq {
  std::int64_t ID = 0;   // "id"
  std::string IP;        // "ip"
  std::string Name;      // "name"
  std::string DeviceID;  // "dev_id"
  std::string Position;  // "position"
  std::string Username;  // "username"
  std::string Password;  // "password"
};

// The device's network settings at the top level of the object, then the
// three fields of its own.
struct InitDeviceReq {
  tools::recorddevice::NetworkConfig Network;
  std::int64_t ID = 0;    // "id"
  std::string TeacherIP;  // "teacher_ip"
  std::string StudentIP;  // "student_ip"
};

struct BatchActionReq {
  std::vector<std::int64_t> IDs;  // "ids"
  bool SelectedAll = false;       // "selected_all": every device, "ids" ignored
};

struct BatchControlReq {
  std::vector<std::int64_t> IDs;  // "ids"
  bool SelectedAll = false;       // "selected_all"
  std::string Action;             // "action"
};

struct DeviceFinderReq {
  std::string Cidr;  // "cidr": address/prefix length
};

struct PicturePosition {
  std::int32_t Channel = 0;   // "channel"
  std::int32_t Position = 0;  // "position"
  std::string ChannelName;    // "channel_name"

  // The display name of Channel.
  std::string GetChannelName() const;
};

struct PilotConfig {
  std::int32_t PilotMode = 0;                     // "pilot_mode"
  std::int32_t PictureMode = 0;                   // "picture_mode"
  std::int32_t PictureChannel = 0;                // "picture_channel"
  std::vector<PicturePosition> PicturePositions;  // "picture_positions"
};

struct PilotReq {
  std::vector<std::int64_t> IDs;  // "ids"
  PilotConfig Config;             // its four keys at the top level
};

void to_json(nlohmann::ordered_json& j, const DeviceID& v);
void from_json(const nlohmann::ordered_json& j, DeviceID& v);
void to_json(nlohmann::ordered_json& j, const DeviceListReq& v);
void from_json(const nlohmann::ordered_json& j, DeviceListReq& v);
void to_json(nlohmann::ordered_json& j, const AddDeviceReq& v);
void from_json(const nlohmann::ordered_json& j, AddDeviceReq& v);
void to_json(nlohmann::ordered_json& j, const ModifyDeviceReq& v);
void from_json(const nlohmann::ordered_json& j, ModifyDeviceReq& v);
void to_json(nlohmann::ordered_json& j, const InitDeviceReq& v);
void from_json(const nlohmann::ordered_json& j, InitDeviceReq& v);
void to_json(nlohmann::ordered_json& j, const BatchActionReq& v);
void from_json(const nlohmann::ordered_json& j, BatchActionReq& v);
void to_json(nlohmann::ordered_json& j, const BatchControlReq& v);
void from_json(const nlohmann::ordered_json& j, BatchControlReq& v);
void to_json(nlohmann::ordered_json& j, const DeviceFinderReq& v);
void from_json(const nlohmann::ordered_json& j, DeviceFinderReq& v);
void to_json(nlohmann::ordered_json& j, const PicturePosition& v);
void from_json(const nlohmann::ordered_json& j, PicturePosition& v);
void to_json(nlohmann::ordered_json& j, const PilotConfig& v);
void from_json(const nlohmann::ordered_json& j, PilotConfig& v);
void to_json(nlohmann::ordered_json& j, const PilotReq& v);
void from_json(const nlohmann::ordered_json& j, PilotReq& v);

}  // namespace internal::protocol
