#include "internal/protocol/device.h"

#include "framework/utils/json/json.h"

namespace internal::protocol {

using framework::json::Get;
using framework::json::Json;

std::string PicturePosition::GetChannelName() const {
  switch (Channel) {
    case 1: return "PC";
    case 2: return "文件通道";
    case 3: return "教师全景";
    case 4: return "教师特写";
    case 5: return "学生全景";
    case 6: return "学生特写";
    default: return "未知通道";
  }
}

void to_json(Json& j, const DeviceID& v) { j = Json{{"id", v.ID}}; }
void from_json(const Json& j, DeviceID& v) { Get(j, "id", v.ID); }

void to_json(Json& j, const DeviceListReq& v) {
  j = Json::object();
  j["ip"] = v.IP;
  j["name"] = v.Name;
  j["status"] = v.Status;
  j["page"] = v.Page;
  j["limit"] = v.PageSize;
}
void from_json(const Json& j, DeviceListReq& v) {
  Get(j, "ip", v.IP);
  Get(j, "name", v.Name);
  Get(j, "status", v.Status);
  Get(j, "page", v.Page);
  Get(j, "limit", v.PageSize);
}

namespace {
template <typename T>
void PutDeviceFields(Json& j, const T& v) {
  j["ip"] = v.IP;
  j["name"] = v.Name;
  j["dev_id"] = v.DeviceID;
  j["position"] = v.Position;
  j["username"] = v.Username;
  j["password"] = v.Password;
}
template <typename T>
void GetDeviceFields(const Json& j, T& v) {
  Get(j, "ip", v.IP);
  Get(j, "name", v.Name);
  Get(j, "dev_id", v.DeviceID);
  Get(j, "position", v.Position);
  Get(j, "username", v.Username);
  Get(j, "password", v.Password);
}
}  // namespace

void to_json(Json& j, const AddDeviceReq& v) {
  j = Json::object();
  PutDeviceFields(j, v);
}
void from_json(const Json& j, AddDeviceReq& v) { GetDeviceFields(j, v); }

void to_json(Json& j, const ModifyDeviceReq& v) {
  j = Json::object();
  j["id"] = v.ID;
  PutDeviceFields(j, v);
}
void from_json(const Json& j, ModifyDeviceReq& v) {
  Get(j, "id", v.ID);
  GetDeviceFields(j, v);
}

void to_json(Json& j, const InitDeviceReq& v) {
  j = v.Network;  // the settings' own rules leave empty keys out
  j["id"] = v.ID;
  j["teacher_ip"] = v.TeacherIP;
  j["student_ip"] = v.StudentIP;
}
void from_json(const Json& j, InitDeviceReq& v) {
  from_json(j, v.Network);
  Get(j, "id", v.ID);
  Get(j, "teacher_ip", v.TeacherIP);
  Get(j, "student_ip", v.StudentIP);
}

void to_json(Json& j, const BatchActionReq& v) {
  j = Json::object();
  j["ids"] = v.IDs;
  j["selected_all"] = v.SelectedAll;
}
void from_json(const Json& j, BatchActionReq& v) {
  Get(j, "ids", v.IDs);
  Get(j, "selected_all", v.SelectedAll);
}

void to_json(Json& j, const BatchControlReq& v) {
  j = Json::object();
  j["ids"] = v.IDs;
  j["selected_all"] = v.SelectedAll;
  j["action"] = v.Action;
}
void from_json(const Json& j, BatchControlReq& v) {
  Get(j, "ids", v.IDs);
  Get(j, "selected_all", v.SelectedAll);
  Get(j, "action", v.Action);
}

void to_json(Json& j, const DeviceFinderReq& v) { j = Json{{"cidr", v.Cidr}}; }
void from_json(const Json& j, DeviceFinderReq& v) { Get(j, "cidr", v.Cidr); }

void to_json(Json& j, const PicturePosition& v) {
  j = Json::object();
  j["channel"] = v.Channel;
  j["position"] = v.Position;
  j["channel_name"] = v.ChannelName;
}
void from_json(const Json& j, PicturePosition& v) {
  Get(j, "channel", v.Channel);
  Get(j, "position", v.Position);
  Get(j, "channel_name", v.ChannelName);
}

namespace {
void PutPilot(Json& j, const PilotConfig& v) {
  j["pilot_mode"] = v.PilotMode;
  j["picture_mode"] = v.PictureMode;
  j["picture_channel"] = v.PictureChannel;
  Json list = Json::array();
  for (const auto& p : v.PicturePositions) list.push_back(p);
  j["picture_positions"] = v.PicturePositions.empty() ? Json(nullptr) : list;
}
}  // namespace

void to_json(Json& j, const PilotConfig& v) {
  j = Json::object();
  PutPilot(j, v);
}
void from_json(const Json& j, PilotConfig& v) {
  Get(j, "pilot_mode", v.PilotMode);
  Get(j, "picture_mode", v.PictureMode);
  Get(j, "picture_channel", v.PictureChannel);
  Get(j, "picture_positions", v.PicturePositions);
}

void to_json(Json& j, const PilotReq& v) {
  j = Json::object();
  j["ids"] = v.IDs;
  PutPilot(j, v.Config);
}
void from_json(const Json& j, PilotReq& v) {
  Get(j, "ids", v.IDs);
  from_json(j, v.Config);
}

}  // namespace internal::protocol
