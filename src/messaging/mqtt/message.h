#pragma once
// Records of the MQTT connection manager.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/broker/connection.h"
#include "messaging/system/utils/utils.h"
#include "messaging/topic/topic.h"

namespace messaging::mqtt {

using RetCode = system::utils::RetCode;

// Connection and subscription states.
using MqttState = std::uint8_t;
inline constexpr MqttState kStateUp = 1;
inline constexpr MqttState kStateDown = 2;

using framework::broker::Message;

// One subscription; shared with the client, which keeps its state.
struct SubscribeTopic {
  explicit SubscribeTopic(std::string filter) : Topic(std::move(filter)) {}
  std::string Topic;                // an MQTT topic filter
  std::atomic<MqttState> state{0};  // 1 subscribed; anything else: not
};

// A response handed to the request that waits for it.
struct ResMsg {
  std::string Primitive;
  std::string Msg;
};

// Called for every message that is not a response; its result is not used.
using MqMsgHandler = std::function<RetCode(const topic::Value&, const std::string& body)>;

struct Config {
  std::string userName;        // not used: every client logs in with the library's account
  std::string password;        // not used
  std::vector<Message> Wills;  // the last one becomes the will
  std::vector<Message> Hello;  // published after every connection
  std::vector<std::shared_ptr<SubscribeTopic>> SubscribeTopics;
  std::string Broker;  // host name or address, without scheme or port
};

}  // namespace messaging::mqtt
