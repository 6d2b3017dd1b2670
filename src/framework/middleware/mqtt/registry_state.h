#pragma once
// The registry's shared state: clients, their connection loops, the
// library's event handlers and the subscription retry loop. Threads hold it
// by shared pointer; the library's callbacks only by weak pointer.
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/middleware/mqtt/mqtt.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::mqtt {

struct RegistryState : std::enable_shared_from_this<RegistryState> {
  RegistryDeps deps;
  mutable std::mutex mu;  // serialises newClient; guards the slots
  std::array<std::shared_ptr<Client>, kMaxClients> clients;
  std::array<std::string, kMaxClients> ids;
  std::atomic<int> count{0};
  std::once_flag retry_once;

  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopped = false;

  errors::Result<std::shared_ptr<Client>> newClient(const std::string& name, MsgHandler handler,
                                                    const OptsSetHandler& setOpts, std::optional<Message> will,
                                                    std::optional<Message> hello, const std::vector<Topic>& subs);
  std::shared_ptr<Client> find(const std::string& id) const;
  void stop();
  // Waits for the period; true when the registry was stopped meanwhile.
  bool waitStop(std::chrono::milliseconds period);

  // Starts fn on a thread of its own; false (logged) when none can be started.
  bool spawn(const char* what, std::function<void()> fn);
  void connect(const std::shared_ptr<Client>& c);
  void subscribe(const std::shared_ptr<Client>& c);
  void startRetryLoop();
  void handOver(const Client& c, const Message& m);

  // The library's events, looked up by client id.
  void onConnected(const std::string& id);
  void onLost(const std::string& id, const std::string& cause);
  void onMessage(const std::string& id, const std::string& topic, const std::string& payload, int qos, bool retained);
};

}  // namespace framework::middleware::mqtt
