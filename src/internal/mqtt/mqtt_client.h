#pragma once
// The MQTT service (service id 1): announces the application "record" as
// online (retained, with a retained "offline" will), registers new
// recordings and answers their numbers, answers the front end's index
// address, stores devices that report themselves, and logs application
// states, device states and FTP upload states.
//
//   internal::mqtt::Initialize(app->RegSrvFunc(), helper, options);   // the entry
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/app/service.h"
#include "framework/config/live.h"
#include "framework/utils/errors/errors.h"
#include "messaging/mqtt/message.h"
#include "messaging/protocol/protocol.h"
#include "messaging/topic/topic.h"

namespace internal::helper {
class Helper;
}

namespace internal::mqtt {

using framework::errors::Result;
using framework::errors::Status;
using messaging::mqtt::RetCode;

inline constexpr framework::app::ServiceID kServiceID = 1;

// What the service uses outside itself; empty members take the program's own.
struct Options {
  // Registers a recording and answers its serial number.
  std::function<Result<std::string>(const messaging::protocol::GetRecordReq&)> create_record;
  // Stores a device of the platform's own line from its report.
  std::function<Status(const messaging::protocol::RecordDeviceReportReq&)> device_report;
  // The broker's host (read at Init).
  std::string broker;
  // The front-end page answered to applications, followed live.
  framework::config::Live<std::string> frontend;
};

class MqttClient : public framework::app::Service {
 public:
  using Handler = std::function<RetCode(const messaging::topic::Value&, const std::string& body)>;

  MqttClient(std::shared_ptr<helper::Helper> helper, Options options = {});

  bool Init() override;
  std::string Name() override { return "stelvo mqtt client"; }
  void Run() override;

  std::string Type() const { return "mqtt-client"; }
  std::string Address() const { return ""; }
  void Handle() {}
  Status Stop() { return {}; }
  Status Close() { return {}; }
  bool IsStopped() const { return false; }

  // The one handler given to the connection manager.
  RetCode mqMessageHandler(const messaging::topic::Value& topic, const std::string& body);

  // The settings Init built (for tests).
  const messaging::mqtt::Config& config() const { return config_; }

 private:
  RetCode getRecordReq(const messaging::topic::Value& topic, const std::string& body);
  RetCode getRecordIndexUrlReq(const messaging::topic::Value& topic, const std::string& body);
  RetCode appStateMsgProcess(const messaging::topic::Value& topic, const std::string& body);
  RetCode devStatusUpdate(const messaging::topic::Value& topic, const std::string& body);
  RetCode ftpUploadState(const messaging::topic::Value& topic, const std::string& body);
  RetCode recordDeviceReport(const messaging::topic::Value& topic, const std::string& body);

  // Whether the answer to a request would land on one of this service's own
  // subscriptions (then it is refused with a warning).
  bool RefusedAnswerTopic(const std::string& base, const messaging::topic::Value& topic,
                          const messaging::protocol::IAppMsg& resp) const;

  messaging::mqtt::Config config_;
  std::shared_ptr<helper::Helper> helper_;
  Options options_;
  // Written once by Init, before Run; only read afterwards.
  std::map<std::string, Handler> mapper_;
};

// Whether this process's connection to the broker is up.
bool BrokerConnected();

// Builds the service holding the shared business layer and registers it.
void Initialize(const framework::app::RegisterFunc& reg, std::shared_ptr<helper::Helper> helper, Options options = {});

}  // namespace internal::mqtt
