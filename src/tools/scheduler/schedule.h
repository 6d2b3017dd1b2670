#pragma once
// Named schedules: "@daily" (every day at local midnight) and
// "@every <duration>" (Go-style duration such as "5s" or "1h30m").
#include <chrono>
#include <optional>
#include <string_view>

#include "framework/tools/zone.h"
#include "framework/utils/errors/errors.h"
#include "tools/scheduler/clock.h"

namespace tools::scheduler {

class Schedule {
 public:
  // "@daily" counts in `zone`; none: the process's zone at each run.
  static framework::errors::Result<Schedule> Parse(std::string_view spec,
                                                   std::optional<framework::tools::Zone> zone = std::nullopt);
  // The first run time strictly after `now`.
  TimePoint Next(TimePoint now) const;

 private:
  enum class Kind { Daily, Every };
  Schedule(Kind k, std::chrono::system_clock::duration every, std::optional<framework::tools::Zone> zone)
      : kind_(k), every_(every), zone_(std::move(zone)) {}
  Kind kind_;
  std::chrono::system_clock::duration every_;
  std::optional<framework::tools::Zone> zone_;
};

// The next midnight of the zone after `now`.
TimePoint NextLocalMidnight(TimePoint now, const framework::tools::Zone& zone = framework::tools::LocalZone());

}  // namespace tools::scheduler
