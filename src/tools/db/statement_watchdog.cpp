/*
 * Cuts overdue statements from one background thread. Arm records a socket with its deadline and
 * wakes Loop, which shuts down overdue sockets and marks their entries fired; Disarm removes the
 * entry and returns that mark. All three work under mu_, so a socket is cut before Disarm returns
 * or not at all.
 */
#include "tools/db/statement_watchdog.h"

#include <sys/socket.h>

#include <algorithm>

#include "framework/middleware/background.h"
#include "framework/utils/log/log.h"

namespace tools::db {

StatementWatchdog& StatementWatchdog::Instance() {
  static StatementWatchdog* dog = new StatementWatchdog();  // never freed: its thread outlives static destruction
  return *dog;
}

StatementWatchdog::Guard StatementWatchdog::Arm(int fd, std::chrono::milliseconds limit) {
  if (limit.count() <= 0 || fd < 0) return Guard();
  std::lock_guard lock(mu_);
  if (!started_) {
    auto st = framework::middleware::StartDetached([this] { Loop(); });
    if (!st) {
      framework::log::Errorf("sql statement watchdog cannot start: {}", st.error());
      // The statement then runs unwatched. started_ stays false, so the next Arm tries again.
      return Guard();
    }
    started_ = true;
  }
  std::uint64_t id = next_id_++;
  armed_[id] = Entry{fd, Clock::now() + limit, false};
  // Loop may be asleep until a later deadline, or without one, and must work out its wait anew.
  cv_.notify_one();
  return Guard(this, id);
}

bool StatementWatchdog::Guard::Disarm() {
  if (dog_ == nullptr) return false;
  bool fired = dog_->Disarm(id_);
  // Makes the destructor's Disarm do nothing after an explicit one. Only the first call can report
  // true.
  dog_ = nullptr;
  return fired;
}

bool StatementWatchdog::Disarm(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = armed_.find(id);
  if (it == armed_.end()) return false;
  bool fired = it->second.fired;
  armed_.erase(it);
  return fired;
}

void StatementWatchdog::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto& [id, e] : armed_) {
      // Fired entries stay in the map until Disarm has read the mark.
      if (e.fired) continue;
      if (e.deadline <= now) {
        // Under the lock: a disarmed guard's socket (maybe closed and its
        // number reused) is never shut down.
        ::shutdown(e.fd, SHUT_RDWR);
        e.fired = true;
      } else {
        next = std::min(next, e.deadline);
      }
    }
    // No deadline is pending. A spurious wake-up is harmless because each round scans the map
    // afresh.
    if (next == Clock::time_point::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, next);
    }
  }
}

}  // namespace tools::db
