/*
 * Turns message records into JSON bodies and back, and passes outgoing ones to the MQTT layer. A
 * record lists its keys once in a FIELDS body; Pack runs that list with a Writer and Read runs it
 * with a Reader, so both directions share the same names. Device messages choose their topic while
 * packing, whereas app messages only set their primitive there and are addressed by the send
 * functions. Those functions pack first and publish nothing when packing fails.
 */
#include "messaging/protocol/protocol.h"

#include "framework/utils/json/fields.h"
#include "framework/utils/json/json.h"
#include "framework/utils/json/value_text.h"
#include "framework/utils/log/log.h"
#include "messaging/mqtt/mqtt.h"
#include "messaging/protocol/sign/sign.h"

namespace messaging::protocol {

namespace log = framework::log;
using framework::errors::Result;
using framework::errors::Status;
using framework::json::Get;
using framework::json::Json;
using framework::json::OmitEmpty;
using framework::json::OmitUnset;

namespace {

constexpr std::string_view kAppStateTopic = "/app/morvale/state/";
constexpr std::string_view kDeviceControlTopic = "/morvale/device/control/";
constexpr int kDeviceProtocolVersion = 3;

// The heads' keys; every message's list starts with its head's.
template <typename R, typename F>
void DeviceHead(R& v, F&& f) {
  // These strings are the wire keys for packing and decoding alike, so a changed spelling here
  // changes both directions at once and no longer matches a peer that uses the present one.
  f("primative", v.Primitive);
  f("ts", v.SignTime);
  f("ver", v.ProtocolVer);
  f("token", v.Token);
}
template <typename R, typename F>
void AppHead(R& v, F&& f) {
  // The base on which the sender of a request expects its answer; SendResponseAppMessage refuses
  // to answer when it is empty.
  f("res", v.ResponseTopicBase, OmitEmpty{});
}
template <typename R, typename F>
void AppRespHead(R& v, F&& f) {
  AppHead(v, f);
  f("ret", v.Ret);
}

// Parses an object body and runs read over it; type errors become errors.
template <typename F>
Status DecodeWith(std::string_view body, F&& read) {
  auto parsed = framework::json::Parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  // A body such as [1] is valid JSON but is refused here, before any key is looked up.
  if (!parsed->is_object()) {
    return framework::errors::Fail("json: cannot unmarshal " + framework::json::TypeName(*parsed) + " into an object");
  }
  try {
    // An exception from a field reader becomes an error Status, so decoding does not throw
    // standard exceptions at its callers. The target is not restored here, so its contents should
    // not be used after a failure.
    read(*parsed);
  } catch (const std::exception& e) {
    return framework::errors::Fail(e.what());
  }
  return {};
}

std::string Body(const Json& j) { return framework::json::Dump(j); }

}  // namespace

FIELDS(LoginUserInfo) {
  f("id", v.ID);
  f("privilege_list", v.Privilege);
  f("priority", v.Priority);
  f("ic_card", v.IcCard);
  f("phone", v.Phone);
  f("name", v.Name);
  f("login_name", v.LoginName);
  f("sn", v.Sn);
  f("type", v.Type);
}
// The user record is decoded through framework::json::Get (ADL).
JSON_BOTH(LoginUserInfo)

FIELDS(APPStateInfo) {
  DeviceHead(v, f);
  f("state", v.State);
  f("app_name", v.Name);
}

FIELDS(RecorderCtrl) {
  DeviceHead(v, f);
  f("id", v.ID, OmitUnset{});
  f("cmd", v.Cmd);
}

FIELDS(GetRecordReq) {
  AppHead(v, f);
  f("teacher_sn", v.TeacherSn);
  f("teacher_name", v.TeacherName);
  f("course_name", v.CourseName);
  f("space_id", v.SpaceID);
  f("space_location", v.SpaceLocation);
}

FIELDS(GetRecordResp) {
  AppRespHead(v, f);
  f("Record", v.Record);
}

FIELDS(GetRecordUrlIndexReq) { AppHead(v, f); }

FIELDS(GetRecordIndexUrlResp) {
  AppRespHead(v, f);
  f("index_url", v.IndexUrl);
}

namespace {
// The report's own keys, after its head's.
template <typename R, typename F>
void DeviceReportKeys(R& v, F&& f) {
  // Kept apart from the head so that DeviceReportText can list the same keys beneath a head of its
  // own form.
  f("devId", v.DeviceID);
  f("ip", v.IP);
  f("name", v.Name);
  f("location", v.Location);
  f("authState", v.AuthState);
  f("state", v.State);
  f("id", v.ID);
}
}  // namespace

FIELDS(RecordDeviceReportReq) {
  AppHead(v, f);
  DeviceReportKeys(v, f);
}

FIELDS(LoginReq) {
  AppHead(v, f);
  f("user", v.User);
  f("pwd", v.Pwd);
}

FIELDS(LoginResp) {
  AppRespHead(v, f);
  f("token", v.Token);
  f("expire", v.Expire);
  f("datetime", v.Datetime);
  f("user", v.User);
}

FIELDS(RefreshByTokenReq) {
  AppRespHead(v, f);
  f("token", v.Token);
}

FIELDS(GetSSOUrlIndexReq) { AppHead(v, f); }

FIELDS(GetSSOIndexUrlResp) {
  AppRespHead(v, f);
  f("index_url", v.IndexUrl);
}

namespace {
// A message's body: an object of its listed keys.
template <typename T>
std::string Pack(const T& msg) {
  // Starting from an object rather than null lets a record whose keys are all omitted still give
  // an object.
  Json j = Json::object();
  Fields(msg, framework::json::fields::Writer{j});
  return Body(j);
}

template <typename T>
Status Read(std::string_view body, T& out) {
  return DecodeWith(body, [&](const Json& j) { Fields(out, framework::json::fields::Reader{j}); });
}
}  // namespace

// Reads just the four head keys, so it can be run on a device message before its full type is
// known. A failure is both logged and returned.
Status MsgHead::Unpack(std::string_view body) {
  auto st = DecodeWith(body, [&](const Json& j) { DeviceHead(*this, framework::json::fields::Reader{j}); });
  if (!st) log::plain::Warnf("umpakc msg failed, err:{}", st.error());
  return st;
}

// The device id is ignored: the topic is the same for every sender,
// "/app/morvale/state/AppStateReport". Nothing is signed here, so the time, version and token go
// out as the caller left them.
Result<std::string> APPStateInfo::PackMQTTMsg(std::string_view, mqtt::Message& m) {
  Primitive = "AppStateReport";
  m.Topic = std::string(kAppStateTopic) + Primitive;
  return Pack(*this);
}

Result<std::string> RecorderCtrl::PackMQTTMsg(std::string_view device_id, mqtt::Message& m) {
  Primitive = "RecordCtrl";
  std::string topic = std::string(kDeviceControlTopic) + std::string(device_id) + "/" + Primitive;
  // The signature is made over the complete topic, so the device id and primitive must be in it
  // first, and the time and token must be stored before Pack copies them into the body. On failure
  // m is left without the new topic.
  auto sig = sign::GetString(topic);
  if (!sig) return std::unexpected(sig.error());
  SignTime = sig->SignTime;
  Token = sig->Token;
  ProtocolVer = kDeviceProtocolVersion;
  m.Topic = std::move(topic);
  return Pack(*this);
}

Result<std::string> GetRecordReq::PackMQTTMsg() {
  Primitive = "GetRecordReq";
  return Pack(*this);
}

Result<std::string> GetRecordResp::PackMQTTMsg() {
  Primitive = "GetRecordResp";
  return Pack(*this);
}

Result<std::string> GetRecordUrlIndexReq::PackMQTTMsg() {
  // The word order differs from the type's name, so a search for one does not find the other.
  Primitive = "GetRecordIndexUrlReq";
  return Pack(*this);
}

Result<std::string> GetRecordIndexUrlResp::PackMQTTMsg() {
  Primitive = "GetRecordIndexUrlResp";
  return Pack(*this);
}

Result<std::string> RecordDeviceReportReq::PackMQTTMsg() {
  Primitive = "RecordDeviceReport";
  return Pack(*this);
}

Result<std::string> LoginReq::PackMQTTMsg() {
  Primitive = "LoginReq";
  return Pack(*this);
}

Result<std::string> LoginResp::PackMQTTMsg() {
  // The qualified name selects the head's own member, whatever else LoginResp may have under that
  // name.
  APPRespMsgHead::Primitive = "LoginRsp";
  return Pack(*this);
}

Result<std::string> RefreshByTokenReq::PackMQTTMsg() {
  Primitive = "RefreshByTokenReq";
  return Pack(*this);
}

Result<std::string> GetSSOUrlIndexReq::PackMQTTMsg() {
  Primitive = "PrimitiveGetSSOIndexUrlReq";
  return Pack(*this);
}

Result<std::string> GetSSOIndexUrlResp::PackMQTTMsg() {
  Primitive = "PrimitiveGetSSOIndexUrlResp";
  return Pack(*this);
}

Status Decode(std::string_view body, APPStateInfo& out) { return Read(body, out); }
Status Decode(std::string_view body, GetRecordReq& out) { return Read(body, out); }
Status Decode(std::string_view body, GetRecordUrlIndexReq& out) { return Read(body, out); }
Status Decode(std::string_view body, RecordDeviceReportReq& out) { return Read(body, out); }

namespace {
// Views for the report's log text only. Its head is an embedded record, so
// the text shows it in braces, primitive first although the primitive
// travels in the topic and not in the body.
struct AppHeadText {
  // A reference, not a copy: the view must not outlive the record. Here views are built as
  // temporaries and used within the same call.
  const APPMsgHead& head;
};
FIELDS(AppHeadText) {
  f("primitive", v.head.Primitive);
  AppHead(v.head, f);
}
VALUE_TEXT(AppHeadText)

struct DeviceReportText {
  const RecordDeviceReportReq& report;
};
FIELDS(DeviceReportText) {
  // The report binds as its APPMsgHead part, so this entry shows the primitive and response base,
  // and the report's own keys follow beside it.
  f("head", AppHeadText{v.report});
  DeviceReportKeys(v.report, f);
}
VALUE_TEXT(DeviceReportText)
}  // namespace

void AppendValueText(std::string& out, const RecordDeviceReportReq& v, framework::json::TextForm form) {
  // Wrapping the report in a different type selects the view's overload; passing v itself would
  // call this function again without end.
  AppendValueText(out, DeviceReportText{v}, form);
}
Status Decode(std::string_view body, LoginResp& out) { return Read(body, out); }
Status Decode(std::string_view body, RefreshByTokenReq& out) { return Read(body, out); }
Status Decode(std::string_view body, GetSSOIndexUrlResp& out) { return Read(body, out); }
Status Decode(std::string_view body, GetRecordIndexUrlResp& out) { return Read(body, out); }
Status Decode(std::string_view body, LoginReq& out) { return Read(body, out); }
Status Decode(std::string_view body, GetSSOUrlIndexReq& out) { return Read(body, out); }

// Returns kRetBadInput for an empty base or an unusable topic, kRetFail when packing fails, and
// otherwise the result of queueing, where 0 means queued and not yet delivered.
RetCode SendResponseAppMessage(std::string_view response_base, std::string_view id, IAppMsg& msg) {
  const std::string primitive = msg.GetPrimitive();  // read before packing
  if (response_base.empty()) {
    log::plain::Warnf("request {} named no response topic, answer not sent", id);
    return system::utils::kRetBadInput;
  }
  auto body = msg.PackMQTTMsg();
  if (!body) {
    log::plain::Errorf("pack response of request {} failed, err:{}", id, body.error());
    return system::utils::kRetFail;
  }
  mqtt::Message m;
  // No slash is put between base and id, so the base must bring its own: "/web/resp/" with id "17"
  // and primitive "LoginRsp" gives "/web/resp/17/LoginRsp".
  m.Topic = std::string(response_base) + std::string(id) + "/" + primitive;
  // The base comes from the request: a topic the broker refuses would cost
  // the connection, and every other message with it.
  if (auto st = topic::CheckPublishTopic(m.Topic); !st) {
    log::plain::Warnf("request {} named an unusable response topic ({}), answer not sent", id, st.error());
    return system::utils::kRetBadInput;
  }
  m.Body = std::move(*body);
  return mqtt::PublishMessage(std::move(m));
}

Result<mqtt::ResMsg> SendSyncRequestMessage(topic::Value* value, IAppMsg& msg) {
  auto body = msg.PackMQTTMsg();
  if (!body) return std::unexpected(body.error());
  // Must follow packing, since PackMQTTMsg is what assigns the primitive in the app messages
  // above. A null value skips just this step and is passed on.
  if (value != nullptr) value->Primitive = msg.GetPrimitive();
  return mqtt::SendSyncRequestMessage(value, *body);
}

RetCode SendDeviceMessage(std::string_view device_id, IMsg* msg) {
  if (msg == nullptr) {
    log::plain::Warnf("data is nil");
    return system::utils::kRetBadInput;
  }
  // The id is pasted into the topic as one level: "cam7" gives
  // "/morvale/device/control/cam7/RecordCtrl", while an id containing a slash would add a level
  // and address something else.
  if (!topic::IsTopicLevel(device_id)) {
    log::plain::Warnf("device id \"{}\" is not a single topic level, message not sent", device_id);
    return system::utils::kRetBadInput;
  }
  mqtt::Message m;
  // Packing delivers two results: the body as the return value and the topic through m.
  auto body = msg->PackMQTTMsg(device_id, m);
  if (!body) {
    // An unsigned or half-built message is never sent.
    log::plain::Errorf("pack device message for {} failed, err:{}", device_id, body.error());
    return system::utils::kRetFail;
  }
  m.Body = std::move(*body);
  // Set after packing, so it overrides whatever the message chose; a retained control command
  // would be replayed by the broker to later subscribers.
  m.Retained = false;
  return mqtt::PublishMessage(std::move(m));
}

}  // namespace messaging::protocol
