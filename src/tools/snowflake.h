#pragma once
// Snowflake codes: 63-bit numbers of (milliseconds since 2010-11-04 01:42:54.657
// UTC) << 22 | node << 12 | a 12-bit step, written in base 36.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/tools/clock.h"
#include "framework/utils/errors/errors.h"

namespace tools {

inline constexpr std::int64_t kSnowflakeEpochMs = 1288834974657;

// Clocks of a generator, injectable for tests: the wall clock is read once at
// creation and time then advances by the monotonic clock only, so codes never
// go backwards when the wall clock is set back.
struct SnowflakeClocks {
  std::shared_ptr<framework::tools::Clock> wall = framework::tools::DefaultClock();
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

class SnowflakeGenerator {
 public:
  // Fails for a node outside 0..1023.
  static framework::errors::Result<std::unique_ptr<SnowflakeGenerator>> New(std::int64_t node,
                                                                            SnowflakeClocks clocks = SnowflakeClocks());

  // The next code as a number; within one millisecond the step counts up, and
  // when it runs out the call waits for the next millisecond.
  std::int64_t Next();

 private:
  SnowflakeGenerator(std::int64_t node, SnowflakeClocks clocks);
  std::int64_t NowMs() const;

  std::mutex mu_;
  std::int64_t node_;
  SnowflakeClocks clocks_;
  std::int64_t start_wall_ms_;  // wall time at creation, since the epoch
  std::chrono::steady_clock::time_point start_mono_;
  std::int64_t last_ms_ = -1;
  std::int64_t step_ = 0;
};

// Base 36 with digits 0-9 and a-z, no leading zeros ("0" for zero).
std::string FormatBase36(std::int64_t value);

// A new code of the process's generator (node 1) in base 36; empty when the
// generator cannot be made.
std::string SnowflakeCode();

}  // namespace tools
