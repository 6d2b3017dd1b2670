#pragma once
// The process's connections to the MQTT broker: named clients that connect
// (retrying every 5 s until the first success), subscribe (retrying failed
// subscriptions every 5 s), publish their hellos on every connection and
// dispatch incoming messages; one shared publish queue drained by a
// publisher per connected client; requests matched with their responses by
// pooled sequence id.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/broker/connection.h"
#include "framework/broker/mask.h"
#include "framework/config/live.h"
#include "framework/utils/errors/errors.h"
#include "messaging/mqtt/message.h"
#include "messaging/topic/topic.h"

namespace messaging::mqtt {

// The broker connection layer lives in the framework, where the client
// registry uses it too.
using framework::broker::Connection;
using framework::broker::ConnectionCallbacks;
using framework::broker::ConnectionFactory;
using framework::broker::ConnectOptions;
using framework::broker::Credentials;
using framework::broker::kErrBusy;
using framework::broker::kErrNotConnected;
using framework::broker::MaskSecrets;
using framework::broker::PahoFactory;
using framework::broker::TopicMatches;

// Error identities of SendSyncRequestMessage (texts equal the identities).
inline constexpr const char* kErrTopicNil = "topic is nil";
inline constexpr const char* kErrSeqIDEmpty = "seq id has empty";
inline constexpr const char* kErrChanClosed = "response payload chan is closed";
inline constexpr const char* kErrTimeout = "wait response payload time out";

// The broker port: fixed for the platform.
inline constexpr int kBrokerPort = 8883;
// The account every client logs in with; its password is a setting.
inline constexpr const char* kBrokerUser = "web";

struct ManagerOptions {
  ConnectionFactory factory;                        // empty: Eclipse Paho
  int port = kBrokerPort;                           // tests only
  std::optional<std::string> password;              // empty: SetBrokerSettings's
  std::string ca_file;                              // empty: SetBrokerSettings's
  std::chrono::milliseconds retry_period{5000};     // connect and subscribe retry
  std::chrono::milliseconds request_timeout{3000};  // default wait of a request
  std::chrono::milliseconds queue_full_wait{10};
  int queue_full_tries = 100;
  std::size_t queue_capacity = 20480;
  std::size_t pool_size = 512;
  std::size_t response_capacity = 10;
  std::function<std::int64_t()> now_unix;  // empty: the system clock
};

class Manager {
 public:
  explicit Manager(ManagerOptions options = {});
  // Stops every thread of this manager and closes its connections cleanly.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Creates and connects `count` clients named name + "_" + i; returns 0 once
  // every first connection attempt has ended, successful or not.
  RetCode RegisterSubscribeHandler(std::string_view name, int count, const MqMsgHandler& handler, Config config);
  // Queues a message: 0 queued, -2 empty topic, -1 dropped after the queue
  // stayed full for about one second.
  RetCode PublishMessage(Message m);
  // Publishes body on "/AppName/Direction/<seq id>/Primitive" and waits for the
  // response with that id (Value.Timeout seconds, else the default). Writes
  // the id into value->ID.
  framework::errors::Result<ResMsg> SendSyncRequestMessage(topic::Value* value, const std::string& body);

  // Observers for tests and diagnostics.
  std::size_t QueueLength() const;
  std::size_t FreeSequenceIDs() const;
  bool IsConnected(std::string_view client_id) const;
  bool IsSubscribed(std::string_view client_id) const;
  std::int64_t ConnectAt(std::string_view client_id) const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// The broker password and CA file of managers whose options name none, read
// when a handler registers (its clients keep them through reconnects); the
// entry hands the settings.
void SetBrokerSettings(framework::config::Live<std::string> password, framework::config::Live<std::string> ca_file);

// The process-wide manager (never destroyed).
Manager& Default();
// Makes m the manager behind the free functions below (nullptr: the
// process-wide one again); returns the previous one. For tests.
Manager* SwapDefault(Manager* m);

RetCode RegisterSubscribeHandler(std::string_view name, int count, const MqMsgHandler& handler, Config config);
RetCode PublishMessage(Message m);
framework::errors::Result<ResMsg> SendSyncRequestMessage(topic::Value* value, const std::string& body);

}  // namespace messaging::mqtt
