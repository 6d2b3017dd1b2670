#pragma once
// Polls a condition that another thread or peer makes true.
#include <chrono>
#include <thread>

namespace testsupport {

// True as soon as `condition` holds, false when it still fails after `limit`.
template <typename F>
bool Eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace testsupport
