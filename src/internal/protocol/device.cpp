/*
 * Converts the device routes' records to and from JSON, mostly through one key list per record.
 * Three requests are flattened instead of nested: the add and modify requests share a helper's
 * keys, the init request merges in the network settings, and the pilot request merges in its
 * configuration.
 */
#include "internal/protocol/device.h"

#include "framework/utils/json/fields.h"

namespace internal::protocol {

using framework::json::Get;
using framework::json::Json;
using framework::json::NullIfEmpty;

// Derives the label from Channel alone and does not look at ChannelName. Numbers outside 1 to 6,
// including the default 0, get the last label.
std::string PicturePosition::GetChannelName() const {
  switch (Channel) {
    case 1:
      return "PC";
    case 2:
      return "文件通道";
    case 3:
      return "教师全景";
    case 4:
      return "教师特写";
    case 5:
      return "学生全景";
    case 6:
      return "学生特写";
    default:
      return "未知通道";
  }
}

FIELDS(DeviceID) { f("id", v.ID); }
JSON_BOTH(DeviceID)

FIELDS(DeviceListReq) {
  f("ip", v.IP);
  f("name", v.Name);
  f("status", v.Status);
  f("page", v.Page);
  f("limit", v.PageSize);
}
JSON_BOTH(DeviceListReq)

namespace {
// The keys a device's add and modify requests share.
template <typename R, typename F>
void DeviceFields(R& v, F&& f) {
  // A key added here shows up in both requests, so both records need the matching member.
  f("ip", v.IP);
  f("name", v.Name);
  f("dev_id", v.DeviceID);
  f("position", v.Position);
  f("username", v.Username);
  f("password", v.Password);
}
}  // namespace

FIELDS(AddDeviceReq) { DeviceFields(v, f); }
JSON_BOTH(AddDeviceReq)

FIELDS(ModifyDeviceReq) {
  f("id", v.ID);
  DeviceFields(v, f);
}
JSON_BOTH(ModifyDeviceReq)

// Custom: the network settings share the object and keep their own codec
// (it leaves empty keys out).
void to_json(Json& j, const InitDeviceReq& v) {
  // Must come first: the assignment replaces the whole value of j, and keys set before it would be
  // lost.
  j = v.Network;
  j["id"] = v.ID;
  j["teacher_ip"] = v.TeacherIP;
  j["student_ip"] = v.StudentIP;
}
void from_json(const Json& j, InitDeviceReq& v) {
  // Reads the settings from the same object as the three keys below, not from a nested one.
  from_json(j, v.Network);
  Get(j, "id", v.ID);
  Get(j, "teacher_ip", v.TeacherIP);
  Get(j, "student_ip", v.StudentIP);
}

FIELDS(BatchActionReq) {
  f("ids", v.IDs);
  f("selected_all", v.SelectedAll);
}
JSON_BOTH(BatchActionReq)

FIELDS(BatchControlReq) {
  f("ids", v.IDs);
  f("selected_all", v.SelectedAll);
  f("action", v.Action);
}
JSON_BOTH(BatchControlReq)

FIELDS(DeviceFinderReq) { f("cidr", v.Cidr); }
JSON_BOTH(DeviceFinderReq)

FIELDS(PicturePosition) {
  f("channel", v.Channel);
  f("position", v.Position);
  f("channel_name", v.ChannelName);
}
JSON_BOTH(PicturePosition)

FIELDS(PilotConfig) {
  f("pilot_mode", v.PilotMode);
  f("picture_mode", v.PictureMode);
  f("picture_channel", v.PictureChannel);
  // An empty list is written as null, not as []; "ids" below carries no such mark.
  f("picture_positions", v.PicturePositions, NullIfEmpty{});
}
JSON_BOTH(PilotConfig)

// The pilot settings share the request's object.
FIELDS(PilotReq) {
  f("ids", v.IDs);
  // Adds the configuration's keys beside "ids", as in {"ids":[3],"pilot_mode":1,...}. A key added
  // to PilotConfig therefore appears here too and must not be called "ids".
  Fields(v.Config, f);
}
JSON_BOTH(PilotReq)

}  // namespace internal::protocol
