#include "messaging/protocol/protocol.h"

#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "messaging/mqtt/mqtt.h"
#include "messaging/protocol/sign/sign.h"

namespace messaging::protocol {

namespace log = framework::log;
using framework::errors::Result;
using framework::errors::Status;
using framework::json::Get;
using framework::json::Json;

namespace {

constexpr std::string_view kAppStateTopic = "/app/morvale/state/";
constexpr std::string_view kDeviceControlTopic = "/morvale/device/control/";
constexpr int kDeviceProtocolVersion = 3;

void WriteHead(Json& j, const MsgHead& h) {
  j["primative"] = h.Primitive;
  j["ts"] = h.SignTime;
  j["ver"] = h.ProtocolVer;
  j["token"] = h.Token;
}
void WriteHead(Json& j, const APPMsgHead& h) {
  if (!h.ResponseTopicBase.empty()) j["res"] = h.ResponseTopicBase;
}
void WriteHead(Json& j, const APPRespMsgHead& h) {
  WriteHead(j, static_cast<const APPMsgHead&>(h));
  j["ret"] = h.Ret;
}

void ReadHead(const Json& j, MsgHead& h) {
  Get(j, "primative", h.Primitive);
  Get(j, "ts", h.SignTime);
  Get(j, "ver", h.ProtocolVer);
  Get(j, "token", h.Token);
}
void ReadHead(const Json& j, APPMsgHead& h) { Get(j, "res", h.ResponseTopicBase); }
void ReadHead(const Json& j, APPRespMsgHead& h) {
  ReadHead(j, static_cast<APPMsgHead&>(h));
  Get(j, "ret", h.Ret);
}

// Parses an object body and runs read over it; type errors become errors.
template <typename F>
Status DecodeWith(std::string_view body, F&& read) {
  auto parsed = framework::json::Parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) {
    return framework::errors::Fail("json: cannot unmarshal " + framework::json::TypeName(*parsed) +
                                   " into an object");
  }
  try {
    read(*parsed);
  } catch (const std::exception& e) {
    return framework::errors::Fail(e.what());
  }
  return {};
}

std::string Body(const Json& j) { return framework::json::Dump(j); }

}  // namespace

// The user record is decoded through framework::json::Get (ADL).
void from_json(const Json& j, LoginUserInfo& u) {
  Get(j, "id", u.ID);
  Get(j, "privilege_list", u.Privilege);
  Get(j, "priority", u.Priority);
  Get(j, "ic_card", u.IcCard);
  Get(j, "phone", u.Phone);
  Get(j, "name", u.Name);
  Get(j, "login_name", u.LoginName);
  Get(j, "sn", u.Sn);
  Get(j, "type", u.Type);
}

Status MsgHead::Unpack(std::string_view body) {
  auto st = DecodeWith(body, [&](const Json& j) { ReadHead(j, *this); });
  if (!st) log::plain::Warnf("umpakc msg failed, err:{}", st.error());
  return st;
}

Result<std::string> APPStateInfo::PackMQTTMsg(std::string_view, mqtt::Message& m) {
  Primitive = "AppStateReport";
  m.Topic = std::string(kAppStateTopic) + Primitive;
  Json j = Json::object();
  WriteHead(j, static_cast<const MsgHead&>(*this));
  j["state"] = State;
  j["app_name"] = Name;
  return Body(j);
}

Result<std::string> RecorderCtrl::PackMQTTMsg(std::string_view device_id, mqtt::Message& m) {
  Primitive = "RecordCtrl";
  std::string topic = std::string(kDeviceControlTopic) + std::string(device_id) + "/" + Primitive;
  auto sig = sign::GetString(topic);
  if (!sig) return std::unexpected(sig.error());
  SignTime = sig->SignTime;
  Token = sig->Token;
  ProtocolVer = kDeviceProtocolVersion;
  m.Topic = std::move(topic);
  Json j = Json::object();
  WriteHead(j, static_cast<const MsgHead&>(*this));
  if (ID) j["id"] = *ID;
  j["cmd"] = static_cast<int>(Cmd);
  return Body(j);
}

Result<std::string> GetRecordReq::PackMQTTMsg() {
  Primitive = "GetRecordReq";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPMsgHead&>(*this));
  j["teacher_sn"] = TeacherSn;
  j["teacher_name"] = TeacherName;
  j["course_name"] = CourseName;
  j["space_id"] = SpaceID;
  j["space_location"] = SpaceLocation;
  return Body(j);
}

Result<std::string> GetRecordResp::PackMQTTMsg() {
  Primitive = "GetRecordResp";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPRespMsgHead&>(*this));
  j["Record"] = Record;
  return Body(j);
}

Result<std::string> GetRecordUrlIndexReq::PackMQTTMsg() {
  Primitive = "GetRecordIndexUrlReq";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPMsgHead&>(*this));
  return Body(j);
}

Result<std::string> GetRecordIndexUrlResp::PackMQTTMsg() {
  Primitive = "GetRecordIndexUrlResp";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPRespMsgHead&>(*this));
  j["index_url"] = IndexUrl;
  return Body(j);
}

Result<std::string> RecordDeviceReportReq::PackMQTTMsg() {
  Primitive = "RecordDeviceReport";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPMsgHead&>(*this));
  j["devId"] = DeviceID;
  j["ip"] = IP;
  j["name"] = Name;
  j["location"] = Location;
  j["authState"] = static_cast<int>(AuthState);
  j["state"] = static_cast<int>(State);
  j["id"] = ID;
  return Body(j);
}

Result<std::string> LoginReq::PackMQTTMsg() {
  Primitive = "LoginReq";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPMsgHead&>(*this));
  j["user"] = User;
  j["pwd"] = Pwd;
  return Body(j);
}

namespace {
Json UserJson(const LoginUserInfo& u) {
  Json j = Json::object();
  j["id"] = u.ID;
  j["privilege_list"] = u.Privilege;
  j["priority"] = u.Priority;
  j["ic_card"] = u.IcCard;
  j["phone"] = u.Phone;
  j["name"] = u.Name;
  j["login_name"] = u.LoginName;
  j["sn"] = u.Sn;
  j["type"] = u.Type;
  return j;
}
}  // namespace

Result<std::string> LoginResp::PackMQTTMsg() {
  APPRespMsgHead::Primitive = "LoginRsp";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPRespMsgHead&>(*this));
  j["token"] = Token;
  j["expire"] = Expire;
  j["datetime"] = Datetime;
  j["user"] = UserJson(User);
  return Body(j);
}

Result<std::string> RefreshByTokenReq::PackMQTTMsg() {
  Primitive = "RefreshByTokenReq";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPRespMsgHead&>(*this));
  j["token"] = Token;
  return Body(j);
}

Result<std::string> GetSSOUrlIndexReq::PackMQTTMsg() {
  Primitive = "PrimitiveGetSSOIndexUrlReq";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPMsgHead&>(*this));
  return Body(j);
}

Result<std::string> GetSSOIndexUrlResp::PackMQTTMsg() {
  Primitive = "PrimitiveGetSSOIndexUrlResp";
  Json j = Json::object();
  WriteHead(j, static_cast<const APPRespMsgHead&>(*this));
  j["index_url"] = IndexUrl;
  return Body(j);
}

Status Decode(std::string_view body, APPStateInfo& out) {
  return DecodeWith(body, [&](const Json& j) {
    ReadHead(j, static_cast<MsgHead&>(out));
    Get(j, "state", out.State);
    Get(j, "app_name", out.Name);
  });
}
Status Decode(std::string_view body, GetRecordReq& out) {
  return DecodeWith(body, [&](const Json& j) {
    ReadHead(j, static_cast<APPMsgHead&>(out));
    Get(j, "teacher_sn", out.TeacherSn);
    Get(j, "teacher_name", out.TeacherName);
    Get(j, "course_name", out.CourseName);
    Get(j, "space_id", out.SpaceID);
    Get(j, "space_location", out.SpaceLocation);
  });
}
Status Decode(std::string_view body, GetRecordUrlIndexReq& out) {
  return DecodeWith(body, [&](const Json& j) { ReadHead(j, static_cast<APPMsgHead&>(out)); });
}
Status Decode(std::string_view body, RecordDeviceReportReq& out) {
  return DecodeWith(body, [&](const Json& j) {
    ReadHead(j, static_cast<APPMsgHead&>(out));
    Get(j, "devId", out.DeviceID);
    Get(j, "ip", out.IP);
    Get(j, "name", out.Name);
    Get(j, "location", out.Location);
    Get(j, "authState", out.AuthState);
    Get(j, "state", out.State);
    Get(j, "id", out.ID);
  });
}
Status Decode(std::string_view body, LoginResp& out) {
  return DecodeWith(body, [&](const Json& j) {
    ReadHead(j, static_cast<APPRespMsgHead&>(out));
    Get(j, "token", out.Token);
    Get(j, "expire", out.Expire);
    Get(j, "datetime", out.Datetime);
    Get(j, "user", out.User);
  });
}
Status Decode(std::string_view body, RefreshByTokenReq& out) {
  return DecodeWith(body, [&](const Json& j) {
    ReadHead(j, static_cast<APPRespMsgHead&>(out));
    Get(j, "token", out.Token);
  });
}
Status Decode(std::string_view body, GetSSOIndexUrlResp& out) {
  return DecodeWith(body, [&](const Json& j) {
    ReadHead(j, static_cast<APPRespMsgHead&>(out));
    Get(j, "index_url", out.IndexUrl);
  });
}
Status Decode(std::string_view body, GetRecordIndexUrlResp& out) {
  return DecodeWith(body, [&](const Json& j) {
    ReadHead(j, static_cast<APPRespMsgHead&>(out));
    Get(j, "index_url", out.IndexUrl);
  });
}
Status Decode(std::string_view body, LoginReq& out) {
  return DecodeWith(body, [&](const Json& j) {
    ReadHead(j, static_cast<APPMsgHead&>(out));
    Get(j, "user", out.User);
    Get(j, "pwd", out.Pwd);
  });
}
Status Decode(std::string_view body, GetSSOUrlIndexReq& out) {
  return DecodeWith(body, [&](const Json& j) { ReadHead(j, static_cast<APPMsgHead&>(out)); });
}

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
  if (value != nullptr) value->Primitive = msg.GetPrimitive();
  return mqtt::SendSyncRequestMessage(value, std::move(*body));
}

RetCode SendDeviceMessage(std::string_view device_id, IMsg* msg) {
  if (msg == nullptr) {
    log::plain::Warnf("data is nil");
    return system::utils::kRetBadInput;
  }
  if (!topic::IsTopicLevel(device_id)) {
    log::plain::Warnf("device id \"{}\" is not a single topic level, message not sent", device_id);
    return system::utils::kRetBadInput;
  }
  mqtt::Message m;
  auto body = msg->PackMQTTMsg(device_id, m);
  if (!body) {
    // An unsigned or half-built message is never sent.
    log::plain::Errorf("pack device message for {} failed, err:{}", device_id, body.error());
    return system::utils::kRetFail;
  }
  m.Body = std::move(*body);
  m.Retained = false;
  return mqtt::PublishMessage(std::move(m));
}

}  // namespace messaging::protocol
