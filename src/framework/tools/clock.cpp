/*
 * Sleeps here are condition-variable waits that end when a deadline is reached or a StopFlag is
 * set. Stop sets the flag first and then takes the clock's mutex to notify, so a sleeper cannot
 * check the flag, miss the change and then wait unnotified. SleepUntil returns false for a set
 * flag even if the deadline has passed too.
 */
#include "framework/tools/clock.h"

namespace framework::tools {

bool SystemClock::SleepUntil(TimePoint deadline, StopFlag& flag) {
  std::unique_lock lock(mu_);
  // Re-read the clock at least every minute so a changed system time is seen.
  while (!flag.Stopped() && std::chrono::system_clock::now() < deadline) {
    auto step = std::min<std::chrono::system_clock::duration>(deadline - std::chrono::system_clock::now(),
                                                              std::chrono::minutes(1));
    cv_.wait_for(lock, step);
  }
  return !flag.Stopped();
}

void SystemClock::Stop(StopFlag& flag) {
  {
    std::lock_guard flag_lock(flag.mu_);
    flag.stopped_ = true;
  }
  // The flag's mutex is released by now. Sleepers take it while holding mu_, so holding both here
  // in the reverse order could deadlock.
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

TimePoint ManualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

bool ManualClock::SleepUntil(TimePoint deadline, StopFlag& flag) {
  std::unique_lock lock(mu_);
  ++sleepers_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return flag.Stopped() || now_ >= deadline; });
  --sleepers_;
  return !flag.Stopped();
}

void ManualClock::Stop(StopFlag& flag) {
  {
    std::lock_guard flag_lock(flag.mu_);
    flag.stopped_ = true;
  }
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

void ManualClock::Advance(std::chrono::system_clock::duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
  cv_.notify_all();
}

void ManualClock::Set(TimePoint t) {
  std::lock_guard lock(mu_);
  now_ = t;
  cv_.notify_all();
}

int ManualClock::Sleepers() {
  std::lock_guard lock(mu_);
  return sleepers_;
}

std::shared_ptr<Clock> DefaultClock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace framework::tools
