/*
 * Runs functions on detached threads and counts them per group, so that callers can wait until a
 * group's count is back at zero.
 */
#include "internal/network/background.h"

#include <system_error>
#include <thread>

#include "framework/utils/log/log.h"
#include "internal/network/common.h"

namespace internal::network {

bool Background::Spawn(int group, std::function<void()> fn) {
  // The thread holds its own reference, so the counters outlive this object if needed.
  auto state = state_;
  {
    // Counted before the thread starts, so a Wait right after Spawn cannot miss it.
    std::lock_guard lock(state->mu);
    ++state->running[group];
  }
  auto done = [state, group] {
    std::lock_guard lock(state->mu);
    --state->running[group];
    state->cv.notify_all();
  };
  try {
    std::thread([fn = std::move(fn), done]() mutable {
      fn();
      fn = nullptr;  // drop what it owns before reporting the end
      done();
    }).detach();
  } catch (const std::system_error& e) {
    framework::log::plain::Errorf("{} start background thread failed, {}", kTag, e.what());
    done();
    return false;
  }
  return true;
}

void Background::Wait(int group) {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->running[group] == 0; });
}

void Background::WaitAll() {
  Wait(kReconcile);
  Wait(kRefresh);
}

}  // namespace internal::network
