/*
 * Wraps a manual clock that the code under test reads and the test advances, without any real
 * waiting.
 */
#pragma once
// A wall clock the test moves by hand.
#include <chrono>
#include <cstdint>
#include <memory>

#include "framework/middleware/background.h"

namespace verify_code_test {

class FakeClock {
 public:
  explicit FakeClock(std::int64_t unixSeconds)
      : clock_(std::make_shared<framework::tools::ManualClock>(
            std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)))) {}
  framework::middleware::Clock Fn() const { return clock_; }
  void Advance(std::chrono::milliseconds d) { clock_->Advance(d); }

 private:
  // Shared with the clocks returned by Fn, so an Advance reaches them. Assigning another FakeClock
  // does not.
  std::shared_ptr<framework::tools::ManualClock> clock_;
};

}  // namespace verify_code_test
