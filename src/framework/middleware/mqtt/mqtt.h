#pragma once
// The framework MQTT client registry: up to 32 named clients of one
// process, each with its subscriptions, a hello message published on every
// connection, an optional will, and a handler for what arrives.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/broker/connection.h"
#include "framework/middleware/background.h"

namespace framework::middleware::mqtt {

inline constexpr const char* kTag = "[MIDDLEWARE-MQTT]";
inline constexpr int kMaxClients = 32;
inline constexpr std::string_view kIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
inline constexpr const char* kDefaultBroker = "tcp://127.0.0.1:8883";

struct Message {
  std::string Topic;
  std::string Body;
  bool Retained = false;
};

using mqttState = int;  // 0 not subscribed, 1 subscribed

struct Topic {
  std::string Topic;  // a subscription filter (+ and # allowed)
  mqttState state = 0;
};

// Broker options of one client.
struct Options {
  std::vector<std::string> Brokers{kDefaultBroker};
  std::string Username;  // default: "web"
  std::string Password;  // default: the login function's (SetDefaultLogin)
  std::string CaFile;    // default: as Password; used for ssl:// brokers
  std::chrono::seconds ConnectTimeout{2};
  std::chrono::seconds KeepAlive{60};
  bool ConnectRetry = true;
  std::chrono::milliseconds ConnectRetryInterval{3000};
  bool AutoReconnect = true;
  std::chrono::seconds MaxReconnectInterval{60};
  std::string ClientID;
};

// Answers 0 on success, anything else on failure.
using MsgHandler = std::function<int(const Message& msg, void* opaque)>;
using OptsSetHandler = std::function<Options(Options copy)>;

// The settings the application hands over (`useMQTT`).
struct Conf {
  std::vector<std::string> Brokers;  // not read: brokers come from the defaults and SetOpts
  std::string Username, Password;    // not read, as above
  std::string TlsConfig;             // not read, as above
  std::optional<Message> Will;
  std::optional<Message> Hello;
  std::vector<Topic> Subs;
  MsgHandler Handler;
  OptsSetHandler SetOpts;
};
using Config = Conf;

struct RegistryState;

class Client {
 public:
  const std::string& ID() const { return id_; }
  // Its name, or its id when the name is empty.
  std::string Name() const { return name_.empty() ? id_ : name_; }
  // The broker addresses joined with "; ".
  std::string Broker() const;
  // Replaces the options by what `fn` answers for a copy of them.
  void SetOpts(const OptsSetHandler& fn);
  Options Opts() const;
  bool Connected() const;   // state 1
  bool Subscribed() const;  // subscribeState 1 and every topic granted
  std::int64_t ConnectAt() const;

 private:
  friend struct RegistryState;
  friend class Registry;
  Client() = default;

  std::weak_ptr<RegistryState> service_;
  std::string id_;
  std::string name_;
  MsgHandler msgHandler_;
  void* opaque_ = nullptr;
  std::optional<Message> hello_;
  std::optional<Message> will_;

  mutable std::mutex mu_;  // guards what follows
  Options opts_;
  std::vector<Topic> topics_;
  std::shared_ptr<framework::broker::Connection> conn_;
  std::int64_t connectAt_ = 0;
  int state_ = 0;
  int subscribeState_ = 0;
};

struct RegistryDeps {
  framework::broker::ConnectionFactory factory;  // null: Paho
  std::chrono::milliseconds subscribe_retry{5000};
  std::function<Options()> defaults;     // null: DefaultOptions
  framework::middleware::Spawner spawn;  // null: StartDetached
};

// The defaults of a new client: the account "web", then what the login
// function that the entry set gives (the broker settings, read now).
Options DefaultOptions();
void SetDefaultLogin(std::function<void(Options&)> login);

class Registry {
 public:
  explicit Registry(RegistryDeps deps = {});
  // Stops the registry's threads and disconnects its clients.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Creates, registers and starts connecting a client; null after the line
  // "... create new client <name> failed, <cause>".
  std::shared_ptr<Client> NewClient(const std::string& name, MsgHandler handler, const OptsSetHandler& setOpts,
                                    std::optional<Message> will, std::optional<Message> hello,
                                    const std::vector<Topic>& subs);
  int Count() const;
  std::shared_ptr<Client> Find(const std::string& id) const;

 private:
  std::shared_ptr<RegistryState> st_;
};

// The process-wide registry (never destroyed).
Registry& Default();
std::shared_ptr<Client> NewClient(const std::string& name, MsgHandler handler, const OptsSetHandler& setOpts,
                                  std::optional<Message> will, std::optional<Message> hello,
                                  const std::vector<Topic>& subs);

// Routes the MQTT client library's warnings and errors to the log with the
// registry's tag; done once, when the first registry is made.
void RouteLibraryLog();

}  // namespace framework::middleware::mqtt
