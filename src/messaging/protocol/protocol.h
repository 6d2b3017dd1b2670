#pragma once
// The platform's message heads and records, how each is packed into a topic
// and a JSON body, and the three send operations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "framework/utils/json/text_form.h"
#include "messaging/mqtt/message.h"
#include "messaging/system/utils/utils.h"
#include "messaging/topic/topic.h"

namespace messaging::protocol {

using RetCode = system::utils::RetCode;
using APPState = std::string;     // "online", "offline"
using RecorderCmd = std::int8_t;  // 2 start, 3 stop, 4 pause, 5 reboot
using UserType = int;

inline constexpr std::string_view kStateOnline = "online";
inline constexpr std::string_view kStateOffline = "offline";

// Heads of device messages: their fields are the first keys of the body.
struct PrimitiveInfo {
  std::string Primitive;  // "primative"
};
struct Auth {
  std::int64_t SignTime = 0;  // "ts", Unix seconds
  int ProtocolVer = 0;        // "ver"
  std::string Token;          // "token"
};
struct MsgHead : PrimitiveInfo, Auth {
  // Decodes the head's fields from a JSON body (logged on failure).
  framework::errors::Status Unpack(std::string_view body);
};

// A device message: packs itself into a topic and a body.
class IMsg {
 public:
  virtual ~IMsg() = default;
  virtual framework::errors::Result<std::string> PackMQTTMsg(std::string_view device_id, mqtt::Message& m) = 0;
};

// Head of an application message: the primitive travels in the topic; "res"
// names the topic base on which the sender expects its answer.
struct APPMsgHead {
  std::string Primitive;
  std::string ResponseTopicBase;  // "res", left out when empty
};
struct APPRespMsgHead : APPMsgHead {
  RetCode Ret = 0;  // "ret", always written
};

class IAppMsg {
 public:
  virtual ~IAppMsg() = default;
  virtual std::string GetPrimitive() const = 0;
  virtual framework::errors::Result<std::string> PackMQTTMsg() = 0;
};

// --- device messages ---
struct APPStateInfo : MsgHead, IMsg {
  APPState State;    // "state"
  std::string Name;  // "app_name"
  framework::errors::Result<std::string> PackMQTTMsg(std::string_view device_id, mqtt::Message& m) override;
};

struct RecorderCtrl : MsgHead, IMsg {
  std::optional<std::int64_t> ID;  // "id", left out when absent
  RecorderCmd Cmd = 0;             // "cmd"
  framework::errors::Result<std::string> PackMQTTMsg(std::string_view device_id, mqtt::Message& m) override;
};

// --- application messages ---
struct GetRecordReq : APPMsgHead, IAppMsg {
  std::string TeacherSn;      // "teacher_sn"
  std::string TeacherName;    // "teacher_name"
  std::string CourseName;     // "course_name"
  std::int64_t SpaceID = 0;   // "space_id"
  std::string SpaceLocation;  // "space_location"
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

struct GetRecordResp : APPRespMsgHead, IAppMsg {
  std::string Record;  // "Record": the new recording's serial number
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

// Travels as "GetRecordIndexUrlReq".
struct GetRecordUrlIndexReq : APPMsgHead, IAppMsg {
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

struct GetRecordIndexUrlResp : APPRespMsgHead, IAppMsg {
  std::string IndexUrl;  // "index_url"
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

struct RecordDeviceReportReq : APPMsgHead, IAppMsg {
  std::string DeviceID;       // "devId"
  std::string IP;             // "ip"
  std::string Name;           // "name"
  std::string Location;       // "location"
  std::int8_t AuthState = 0;  // "authState"
  std::int8_t State = 0;      // "state"
  std::int64_t ID = 0;        // "id"
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

struct LoginReq : APPMsgHead, IAppMsg {
  std::string User;  // "user"
  std::string Pwd;   // "pwd"
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

// A platform user; the texts marked may arrive as null and read as empty.
struct LoginUserInfo {
  std::int64_t ID = 0;        // "id"
  std::string Privilege;      // "privilege_list", comma-separated codes
  std::int64_t Priority = 0;  // "priority"
  std::string IcCard;         // "ic_card" (may be null)
  std::string Phone;          // "phone" (may be null)
  std::string Name;           // "name"
  std::string LoginName;      // "login_name" (may be null)
  std::string Sn;             // "sn" (may be null)
  UserType Type = 0;          // "type"
};

// The session the single-sign-on application grants.
struct LoginDataResp {
  std::string Token;        // "token"
  std::int64_t Expire = 0;  // "expire", seconds
  std::string Datetime;     // "datetime"
  LoginUserInfo User;       // "user"
};

struct LoginResp : APPRespMsgHead, LoginDataResp, IAppMsg {
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

struct RefreshByTokenReq : APPRespMsgHead, IAppMsg {
  std::string Token;  // "token"
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

struct GetSSOUrlIndexReq : APPMsgHead, IAppMsg {
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

struct GetSSOIndexUrlResp : APPRespMsgHead, IAppMsg {
  std::string IndexUrl;  // "index_url"
  std::string GetPrimitive() const override { return Primitive; }
  framework::errors::Result<std::string> PackMQTTMsg() override;
};

// Decoding of received bodies (missing keys and nulls leave fields as they
// are; a wrong type is an error).
framework::errors::Status Decode(std::string_view body, APPStateInfo& out);
framework::errors::Status Decode(std::string_view body, GetRecordReq& out);
framework::errors::Status Decode(std::string_view body, GetRecordUrlIndexReq& out);
framework::errors::Status Decode(std::string_view body, RecordDeviceReportReq& out);
framework::errors::Status Decode(std::string_view body, LoginResp& out);
framework::errors::Status Decode(std::string_view body, RefreshByTokenReq& out);
framework::errors::Status Decode(std::string_view body, GetSSOIndexUrlResp& out);
framework::errors::Status Decode(std::string_view body, GetRecordIndexUrlResp& out);
framework::errors::Status Decode(std::string_view body, LoginReq& out);
framework::errors::Status Decode(std::string_view body, GetSSOUrlIndexReq& out);

// The report's log text (framework/utils/json/value_text.h): its values in
// order, the head {primitive res} first.
void AppendValueText(std::string& out, const RecordDeviceReportReq& v, framework::json::TextForm form);

// --- sending ---
// Answers a request: topic = base + id + "/" + the record's current
// primitive. A request that named no base gets no answer (warning, -2).
RetCode SendResponseAppMessage(std::string_view response_base, std::string_view id, IAppMsg& msg);
// Packs msg, copies its primitive into value and sends the request through
// the connection manager, waiting for the answer.
framework::errors::Result<mqtt::ResMsg> SendSyncRequestMessage(topic::Value* value, IAppMsg& msg);
// Packs a device message into its topic and queues it; -2 without a message
// or for a device id that is not a single topic level (nothing is sent).
RetCode SendDeviceMessage(std::string_view device_id, IMsg* msg);

}  // namespace messaging::protocol
