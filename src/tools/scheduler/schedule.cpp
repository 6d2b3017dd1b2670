#include "tools/scheduler/schedule.h"

#include <ctime>
#include <string>

#include "framework/config/config.h"

namespace tools::scheduler {

using framework::errors::Fail;
using framework::errors::Result;

Result<Schedule> Schedule::Parse(std::string_view spec) {
  if (spec == "@daily") return Schedule(Kind::Daily, {});
  constexpr std::string_view kEvery = "@every ";
  if (spec.starts_with(kEvery)) {
    auto d = framework::config::ParseDuration(spec.substr(kEvery.size()));
    if (!d) return Fail("schedule \"" + std::string(spec) + "\": " + d.error().Text());
    if (d->count() <= 0) return Fail("schedule \"" + std::string(spec) + "\": the period must be positive");
    return Schedule(Kind::Every, std::chrono::duration_cast<std::chrono::system_clock::duration>(*d));
  }
  return Fail("unsupported schedule \"" + std::string(spec) + "\"");
}

TimePoint Schedule::Next(TimePoint now) const {
  if (kind_ == Kind::Every) return now + every_;
  return NextLocalMidnight(now);
}

TimePoint NextLocalMidnight(TimePoint now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;  // mktime settles daylight saving for that date
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace tools::scheduler
