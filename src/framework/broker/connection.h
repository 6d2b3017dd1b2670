#pragma once
// The small part of an MQTT 3.1.1 client that the connection manager and the
// client registry use, so their queues and dispatch also run against an
// in-memory fake.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace framework::broker {

// Identity of the error a client gives when it is not connected.
inline constexpr const char* kErrNotConnected = "mqtt-not-connected";
// Identity of the error a client gives when its own send buffer is full for
// the moment; the message is to be offered again shortly.
inline constexpr const char* kErrBusy = "mqtt-busy";

// An outgoing message.
struct Message {
  std::string Topic;
  std::string Body;
  bool Retained = false;
};

struct Credentials {
  std::string user_name;
  std::string password;
};

struct ConnectOptions {
  std::string server_uri;  // "tcp://host:port"
  std::string client_id;
  std::string user_name;
  std::string password;
  // When set, asked before every connection attempt, the client library's
  // own reconnects included, in place of the two above (so a change of the
  // caller's options reaches the next attempt).
  std::function<Credentials()> credentials;
  std::chrono::seconds keep_alive{30};
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds min_retry{1};
  std::chrono::seconds max_retry{600};
  std::optional<Message> will;  // sent with QoS 1
  std::string ca_file;          // used only for a TLS address
};

struct ConnectionCallbacks {
  std::function<void()> on_connected;  // every (re)connection
  std::function<void(const std::string& cause)> on_connection_lost;
  // Every incoming message, one at a time in order of arrival.
  std::function<void(const std::string& topic, const std::string& payload, int qos, bool retained)> on_message;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual const std::string& ClientId() const = 0;
  // Connects and waits for the outcome; the client reconnects by itself
  // after a later loss.
  virtual framework::errors::Status Connect() = 0;
  virtual framework::errors::Status Subscribe(const std::string& filter, int qos) = 0;
  // Publishes and waits for the broker's acknowledgement.
  virtual framework::errors::Status PublishAndWait(const Message& m, int qos) = 0;
  // Hands the message to the client without waiting; fails only when the
  // client refuses it at once (kErrNotConnected when it is not connected:
  // the client never keeps messages for a later connection).
  virtual framework::errors::Status Publish(const Message& m, int qos) = 0;
  virtual bool IsConnected() const = 0;
  // Disconnects cleanly (no will); used when a manager is torn down.
  virtual void Close() = 0;
};

using ConnectionFactory = std::function<std::unique_ptr<Connection>(const ConnectOptions&, ConnectionCallbacks)>;

// Connections over Eclipse Paho.
ConnectionFactory PahoFactory();

// Whether an MQTT topic filter (with + and #) matches a topic.
bool TopicMatches(std::string_view filter, std::string_view topic);

}  // namespace framework::broker
