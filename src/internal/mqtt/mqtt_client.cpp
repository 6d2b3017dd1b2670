/*
 * Connects the recording application to the MQTT broker and answers or logs the messages that
 * arrive. Init builds the connection settings and the table of handlers, and Run then registers
 * with the messaging layer, so Init has to come first. Each incoming message passes through
 * mqMessageHandler, which picks a handler by the topic's primitive. Request handlers decode the
 * body, refuse answer topics that lead back to this service, and send their response; the
 * remaining handlers store a device report or only log.
 */
#include "internal/mqtt/mqtt_client.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "framework/broker/mask.h"
#include "framework/utils/json/value_text.h"
#include "framework/utils/log/log.h"
#include "internal/helper/helper.h"
#include "messaging/mqtt/mqtt.h"

namespace internal::mqtt {

namespace log = framework::log::plain;
namespace protocol = messaging::protocol;
using framework::broker::MaskSecrets;
using messaging::topic::Value;

namespace {

constexpr RetCode kOK = 0;
constexpr RetCode kFail = -1;
constexpr RetCode kBadInput = -2;
constexpr const char* kAppName = "record";

// The state is retained, so the broker keeps the last one and gives it to applications that
// subscribe later.
messaging::mqtt::Message AppState(std::string_view state) {
  protocol::APPStateInfo info;
  info.State = std::string(state);
  info.Name = kAppName;
  messaging::mqtt::Message m;
  // Packing the state record cannot fail: it has no signature.
  m.Body = info.PackMQTTMsg("", m).value_or("");
  m.Retained = true;
  return m;
}

}  // namespace

MqttClient::MqttClient(std::shared_ptr<helper::Helper> helper, Options options)
    : helper_(std::move(helper)), options_(std::move(options)) {
  // Defaults fill only the callbacks the caller left empty. Each lambda holds its own copy of the
  // shared pointer, which keeps the helper alive as long as the callback exists.
  if (!options_.create_record) {
    options_.create_record = [h = helper_](const protocol::GetRecordReq& req) {
      return h->Store().CreateRecord(req.TeacherSn, req.TeacherName, req.CourseName, req.SpaceLocation, req.SpaceID);
    };
  }
  if (!options_.device_report) {
    options_.device_report = [h = helper_](const protocol::RecordDeviceReportReq& req) {
      return h->HandleDeviceReportMsg(tools::request::Context::Background(), req);
    };
  }
}

bool MqttClient::Init() {
  config_.Broker = options_.broker;
  config_.SubscribeTopics = {std::make_shared<messaging::mqtt::SubscribeTopic>("/record/input/#"),
                             std::make_shared<messaging::mqtt::SubscribeTopic>("/record/res/#"),
                             std::make_shared<messaging::mqtt::SubscribeTopic>("/app/morvale/state/#")};
  // Both messages are retained, so the will replaces the stored online state when the broker
  // publishes it after a lost connection.
  config_.Hello = {AppState(protocol::kStateOnline)};
  config_.Wills = {AppState(protocol::kStateOffline)};

  // Turns a member function into a plain handler. The handler keeps a bare this pointer, so it
  // must not be called after the client is destroyed.
  auto bind = [this](RetCode (MqttClient::*h)(const Value&, const std::string&)) {
    return [this, h](const Value& v, const std::string& body) { return (this->*h)(v, body); };
  };
  // The keys are compared with the topic's primitive exactly. A new message type needs an entry
  // here and a topic that one of the subscriptions above covers.
  mapper_ = {
      {"GetRecordReq", bind(&MqttClient::getRecordReq)},
      {"GetRecordIndexUrlReq", bind(&MqttClient::getRecordIndexUrlReq)},
      {"AppStateReport", bind(&MqttClient::appStateMsgProcess)},
      {"DevStatusUpdate", bind(&MqttClient::devStatusUpdate)},
      {"FTPUploadState", bind(&MqttClient::ftpUploadState)},
      {"RecordDeviceReport", bind(&MqttClient::recordDeviceReport)},
  };
  return true;
}

namespace {
// The process id keeps two servers on one host apart at the broker.
std::string ClientName() { return std::string(kAppName) + std::to_string(::getpid()); }
}  // namespace

// Builds on the same ClientName() that Run registers with; if the two names drift apart, this asks
// about a different connection.
bool BrokerConnected() { return messaging::mqtt::Default().IsConnected(ClientName() + "_0"); }

// The registered callback holds a bare this pointer, so the client has to outlive the
// registration.
void MqttClient::Run() {
  messaging::mqtt::RegisterSubscribeHandler(
      ClientName(), 1, [this](const Value& v, const std::string& body) { return mqMessageHandler(v, body); }, config_);
}

RetCode MqttClient::mqMessageHandler(const Value& topic, const std::string& body) {
  log::Debugf("recv player mqtt msg :{}  {}", topic.SrcString(), MaskSecrets(body));
  auto it = mapper_.find(topic.Primitive);
  if (it == mapper_.end()) {
    log::Warnf("can not find msg:{} process handler", topic.Primitive);
    return kFail;
  }
  // A handler's failure is only logged and the caller still gets kOK; kFail is returned only when
  // no handler exists for the primitive.
  if (RetCode ret = it->second(topic, body); ret != kOK)
    log::Warnf("process cmd:{}, data:{} failed, ret:{}", topic.Primitive, MaskSecrets(body), ret);
  return kOK;
}

// Builds the topic the answer would go to and tests it against each subscription. With base
// "/record/input/", ID "7" and primitive "X" the answer topic is "/record/input/7/X", which
// "/record/input/#" matches, so the request is refused.
bool MqttClient::RefusedAnswerTopic(const std::string& base, const Value& topic, const protocol::IAppMsg& resp) const {
  const std::string answer = base + topic.ID + "/" + resp.GetPrimitive();
  const bool own = std::any_of(config_.SubscribeTopics.begin(), config_.SubscribeTopics.end(),
                               [&](const auto& sub) { return messaging::mqtt::TopicMatches(sub->Topic, answer); });
  if (own) log::Warnf("answer topic {} lies under this service's own subscriptions, request refused", answer);
  return own;
}

RetCode MqttClient::getRecordReq(const Value& topic, const std::string& body) {
  protocol::GetRecordReq req;
  if (auto st = protocol::Decode(body, req); !st) {
    log::Errorf("unmarshal msg failed, err:{}", st.error());
    return kFail;
  }
  // Fresh: its primitive is empty, so the answer goes to res + id + "/".
  protocol::GetRecordResp resp;
  // An answer on our own subscriptions would come back to us as a request
  // (a junk recording) or be matched against our own pending requests.
  if (RefusedAnswerTopic(req.ResponseTopicBase, topic, resp)) return kBadInput;
  // Runs only after the topic check, so a refused request leaves no recording behind.
  auto sn = options_.create_record(req);
  resp.Record = sn.value_or("");
  // A failed registration is not reported as success.
  resp.Ret = sn ? kOK : kFail;
  // Sent on failure too, with an empty record number and kFail, so the requester learns the
  // outcome instead of waiting.
  protocol::SendResponseAppMessage(req.ResponseTopicBase, topic.ID, resp);
  if (!sn) {
    log::Errorf("create record failed, err:{}", sn.error());
    return kFail;
  }
  return kOK;
}

RetCode MqttClient::getRecordIndexUrlReq(const Value& topic, const std::string& body) {
  protocol::GetRecordUrlIndexReq req;
  if (auto st = protocol::Decode(body, req); !st) {
    log::Errorf("unmarshal msg failed, err:{}", st.error());
    return kFail;
  }
  protocol::GetRecordIndexUrlResp resp;
  if (RefusedAnswerTopic(req.ResponseTopicBase, topic, resp)) return kBadInput;
  // Read anew for each request, so a changed front-end address is used without a restart.
  resp.IndexUrl = options_.frontend();
  protocol::SendResponseAppMessage(req.ResponseTopicBase, topic.ID, resp);
  return kOK;
}

RetCode MqttClient::appStateMsgProcess(const Value&, const std::string& body) {
  protocol::APPStateInfo info;
  if (auto st = protocol::Decode(body, info); !st) {
    log::Errorf("unmarshal msg failed, err:{}", st.error());
    return kFail;
  }
  log::Infof("recv app :{} state:{}", info.Name, info.State);
  return kOK;
}

RetCode MqttClient::devStatusUpdate(const Value&, const std::string& body) {
  // The body is not decoded, only logged with its secrets masked.
  log::Infof("recv devStatusUpdate msg :{} ", MaskSecrets(body));
  return kOK;
}

RetCode MqttClient::ftpUploadState(const Value&, const std::string& body) {
  log::Infof("recv ftpUploadState msg :{} ", MaskSecrets(body));
  return kOK;
}

RetCode MqttClient::recordDeviceReport(const Value&, const std::string& body) {
  protocol::RecordDeviceReportReq req;
  if (auto st = protocol::Decode(body, req); !st) {
    log::Errorf("unmarshal msg failed, err:{}", st.error());
    return kFail;
  }
  // Only reports with ID 1 are stored. Others are logged and count as handled, so the dispatcher
  // does not warn about a failure.
  if (req.ID != 1) {
    log::Warnf("外置录播设备暂时不处理, ID:{},reportInfo={}", req.ID, framework::json::ValueText(req));
    return kOK;
  }
  if (auto st = options_.device_report(req); !st) {
    log::Errorf("handle device report failed, err:{}", st.error());
    return kFail;
  }
  return kOK;
}

void Initialize(const framework::app::RegisterFunc& reg, std::shared_ptr<helper::Helper> helper, Options options) {
  reg(kServiceID, std::make_shared<MqttClient>(std::move(helper), std::move(options)));
}

}  // namespace internal::mqtt
