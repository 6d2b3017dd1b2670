#pragma once
// Talks to the service manager when it started us with a notification
// socket (NOTIFY_SOCKET): readiness, the start of shutdown and the watchdog
// keep-alive. Without that socket every call here does nothing.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/app/service.h"

namespace framework::app {

// True when the service manager listens for notifications.
bool NotifyEnabled();
// Sends one notification ("READY=1", "STOPPING=1", "WATCHDOG=1"); a failure
// is logged, never fatal.
void Notify(std::string_view state);
// The watchdog interval the service manager asked for (WATCHDOG_USEC), if
// any and meant for this process.
std::optional<std::chrono::microseconds> WatchdogInterval();

// Tells the service manager READY=1 once every service is ready, then, when
// the watchdog is on, WATCHDOG=1 every half interval while every service's
// main loop is alive; STOPPING=1 once shutdown begins, and nothing after it.
class ServiceNotifier {
 public:
  explicit ServiceNotifier(std::vector<std::shared_ptr<Service>> services) : services_(std::move(services)) {}

  // Starts the detached thread that waits for readiness and keeps the
  // watchdog fed; does nothing without a notification socket.
  void Start();
  // Sends STOPPING=1 (once); READY=1 and WATCHDOG=1 are not sent afterwards.
  void Stopping();

 private:
  struct State {
    std::mutex mu;
    bool stopping = false;
  };
  static void Loop(const std::vector<std::shared_ptr<Service>>& services, const std::shared_ptr<State>& state);
  // Sends the state unless shutdown began.
  static bool SendUnlessStopping(State& state, std::string_view message);

  std::vector<std::shared_ptr<Service>> services_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace framework::app
