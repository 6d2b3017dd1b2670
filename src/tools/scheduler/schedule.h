#pragma once
// Named schedules: "@daily" (every day at local midnight) and
// "@every <duration>" (Go-style duration such as "5s" or "1h30m").
#include <chrono>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "tools/scheduler/clock.h"

namespace tools::scheduler {

class Schedule {
 public:
  static framework::errors::Result<Schedule> Parse(std::string_view spec);
  // The first run time strictly after `now`.
  TimePoint Next(TimePoint now) const;

 private:
  enum class Kind { Daily, Every };
  Schedule(Kind k, std::chrono::system_clock::duration every) : kind_(k), every_(every) {}
  Kind kind_;
  std::chrono::system_clock::duration every_;
};

// The next local midnight after `now`.
TimePoint NextLocalMidnight(TimePoint now);

}  // namespace tools::scheduler
