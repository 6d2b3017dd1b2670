/*
 * Parses a schedule text into a daily or fixed-period rule and works out the next run from a given
 * time. Nothing is remembered between runs, so the caller passes the current time on each call.
 */
#include "tools/scheduler/schedule.h"

#include <string>

#include "framework/config/config.h"
#include "framework/tools/datetime.h"

namespace tools::scheduler {

using framework::errors::Fail;
using framework::errors::Result;

Result<Schedule> Schedule::Parse(std::string_view spec, std::optional<framework::tools::Zone> zone) {
  if (spec == "@daily") return Schedule(Kind::Daily, {}, std::move(zone));
  constexpr std::string_view kEvery = "@every ";
  if (spec.starts_with(kEvery)) {
    auto d = framework::config::ParseDuration(spec.substr(kEvery.size()));
    if (!d) return Fail("schedule \"" + std::string(spec) + "\": " + d.error().Text());
    // A zero or negative period would make Next return a time that is not after now, and a
    // caller's loop would spin.
    if (d->count() <= 0) return Fail("schedule \"" + std::string(spec) + "\": the period must be positive");
    return Schedule(Kind::Every, std::chrono::duration_cast<std::chrono::system_clock::duration>(*d), std::nullopt);
  }
  return Fail("unsupported schedule \"" + std::string(spec) + "\"");
}

TimePoint Schedule::Next(TimePoint now) const {
  if (kind_ == Kind::Every) return now + every_;
  // Without a fixed zone the default argument calls LocalZone() anew each time.
  return zone_ ? NextLocalMidnight(now, *zone_) : NextLocalMidnight(now);
}

TimePoint NextLocalMidnight(TimePoint now, const framework::tools::Zone& zone) {
  // Floor rounds down for times before 1970 too, where a plain cast would round towards zero.
  auto secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  auto today = zone.ToWall(secs);
  // Without a wall time for this moment, the run falls exactly 24 hours later.
  if (!today) return now + std::chrono::hours(24);
  // The zone settles the offset of that date (a 23- or 25-hour day).
  return framework::tools::TimeIn(zone, {today->year, today->month, today->day + 1, 0, 0, 0});
}

}  // namespace tools::scheduler
