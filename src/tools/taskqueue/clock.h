#pragma once
// Time as the queue stores it: Unix milliseconds (scores of the sorted sets).
#include <chrono>
#include <cstdint>

namespace tools::taskqueue {

inline std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Wake tokens kept per queue; more would only wake workers for nothing.
inline constexpr int kWakeCap = 64;

}  // namespace tools::taskqueue
