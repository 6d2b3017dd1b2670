/*
 * Reports the process state to the service manager over sd_notify. ServiceNotifier's detached loop
 * polls the services until all are ready, announces that, and then feeds the watchdog if one is
 * asked for. The loop and Stopping share a State whose mutex orders their messages, so that
 * nothing from the loop follows the stop notice.
 */
#include "framework/app/systemd.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "framework/app/app.h"
#include "framework/middleware/background.h"
#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"

namespace framework::app {
namespace {

constexpr std::chrono::milliseconds kReadyPoll{50};
// How long start-up may wait for a service before the log says which.
constexpr std::chrono::seconds kReadyReport{30};

// Joins the names of services failing the given check: if only B and C fail, the result is "B, C".
// An empty result means that all passed, as it does for an empty list.
std::string NotReady(const std::vector<std::shared_ptr<Service>>& services, bool (Service::*check)()) {
  std::string names;
  for (const auto& srv : services) {
    if (((*srv).*check)()) continue;
    if (!names.empty()) names += ", ";
    names += srv->Name();
  }
  return names;
}

}  // namespace

bool NotifyEnabled() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

void Notify(std::string_view state) {
  if (!NotifyEnabled()) return;
  std::string text(state);
  int rc = ::sd_notify(0, text.c_str());
  // sd_notify returns a negative errno value, hence the sign change.
  if (rc < 0) log::plain::Warnf("{} notify {} failed: {}", kAppTag, text, framework::tools::ErrnoText(-rc));
}

std::optional<std::chrono::microseconds> WatchdogInterval() {
  std::uint64_t usec = 0;
  // Zero means no watchdog is meant for this process and a negative value is an error; both count
  // as none.
  if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  return std::chrono::microseconds(usec);
}

bool ServiceNotifier::SendUnlessStopping(State& state, std::string_view message) {
  std::lock_guard lk(state.mu);
  if (state.stopping) return false;
  // Sent while the lock is held; otherwise STOPPING=1 could slip in between the check and this
  // message.
  Notify(message);
  return true;
}

void ServiceNotifier::Start() {
  if (!NotifyEnabled()) return;
  // The lambda holds its own copies, so the thread does not depend on the notifier's lifetime.
  auto st = middleware::StartDetached([services = services_, state = state_] { Loop(services, state); });
  if (!st) log::plain::Errorf("{} cannot start the service-manager notifier: {}", kAppTag, st.error());
}

void ServiceNotifier::Stopping() {
  std::lock_guard lk(state_->mu);
  if (state_->stopping) return;
  state_->stopping = true;
  Notify("STOPPING=1");
}

void ServiceNotifier::Loop(const std::vector<std::shared_ptr<Service>>& services, const std::shared_ptr<State>& state) {
  auto started = std::chrono::steady_clock::now();
  bool reported = false;
  // Each round asks every service again, including those that were ready before.
  for (std::string waiting; !(waiting = NotReady(services, &Service::Ready)).empty();) {
    if (!reported && std::chrono::steady_clock::now() - started > kReadyReport) {
      log::plain::Warnf("{} still not ready: {}", kAppTag, waiting);
      reported = true;
    }
    std::this_thread::sleep_for(kReadyPoll);
  }
  if (!SendUnlessStopping(*state, "READY=1")) return;
  log::plain::Infof("{} ready: told the service manager", kAppTag);

  auto interval = WatchdogInterval();
  if (!interval) return;
  // Half the interval: one late keep-alive does not get the process killed.
  const auto period = *interval / 2;
  for (;;) {
    std::string dead = NotReady(services, &Service::Alive);
    if (dead.empty()) {
      if (!SendUnlessStopping(*state, "WATCHDOG=1")) return;
    } else {
      // The loop goes on, so keep-alives resume if the service reports itself alive again.
      log::plain::Errorf("{} watchdog keep-alive withheld, not alive: {}", kAppTag, dead);
    }
    std::this_thread::sleep_for(period);
  }
}

}  // namespace framework::app
