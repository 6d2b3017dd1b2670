#pragma once
// A plain MQTT client for tests (another application, an observer, a
// device): connects with an account of the test broker, subscribes, records
// what arrives and publishes. Built on Eclipse Paho.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace fakes {

struct PeerMessage {
  std::string topic;
  std::string body;
  bool retained = false;
};

class MqttPeer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 8883;
    std::string user;
    std::string password;
    std::string client_id;      // empty: a unique one
    bool keep_messages = true;  // false: Messages() and the waits see nothing
  };
  explicit MqttPeer(Options o);
  ~MqttPeer();
  MqttPeer(const MqttPeer&) = delete;
  MqttPeer& operator=(const MqttPeer&) = delete;

  framework::errors::Status Connect();
  framework::errors::Status Subscribe(const std::string& filter, int qos = 1);
  // Publishes and waits for the broker's acknowledgement (QoS 1).
  framework::errors::Status Publish(const std::string& topic, const std::string& body, bool retained = false,
                                    int qos = 1);
  // Publishes without waiting: the only safe form inside OnMessage, since
  // the acknowledgement arrives on the thread that runs it.
  framework::errors::Status PublishAsync(const std::string& topic, const std::string& body, bool retained = false,
                                         int qos = 1);
  void Disconnect();

  // Called on the client's delivery thread for every message (after it is
  // recorded); keep it short.
  void OnMessage(std::function<void(const PeerMessage&)> fn);
  std::vector<PeerMessage> Messages() const;
  // Waits until `pred` holds over the recorded messages.
  bool WaitFor(const std::function<bool(const std::vector<PeerMessage>&)>& pred,
               std::chrono::milliseconds timeout) const;
  // Waits for a message on the topic; its body, or nullopt-like "" with false.
  bool WaitTopic(const std::string& topic, std::chrono::milliseconds timeout, PeerMessage* out = nullptr) const;
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes
