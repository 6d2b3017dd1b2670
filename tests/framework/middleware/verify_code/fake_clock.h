#pragma once
// A wall clock the test moves by hand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "framework/middleware/background.h"

namespace verify_code_test {

class FakeClock {
 public:
  explicit FakeClock(std::int64_t unixSeconds)
      : ms_(std::make_shared<std::atomic<std::int64_t>>(unixSeconds * 1000)) {}
  framework::middleware::Clock Fn() const {
    return [ms = ms_] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms->load()));
    };
  }
  void Advance(std::chrono::milliseconds d) { ms_->fetch_add(d.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> ms_;
};

}  // namespace verify_code_test
