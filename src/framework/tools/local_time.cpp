// The fast path of LocalToUnix: local wall times converted with arithmetic
// from the offset of their day, kept per thread for the current TZ.
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#include "framework/tools/datetime.h"

namespace framework::tools {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::time_t kDay = 86400;
// Days remembered per thread (by day number modulo this).
constexpr size_t kSlots = 64;
// How long a thread trusts what it remembers: with TZ unset the zone is the
// system's, which an operator may change while the server runs.
constexpr auto kKeepFor = std::chrono::seconds(60);

struct DaySlot {
  std::int64_t day = INT64_MIN;  // days since 1970-01-01 of the local date
  bool fixed = false;            // one offset from this midnight to the next
  std::time_t offset = 0;        // local minus UTC, seconds
};

struct ZoneDays {
  bool tz_set = false;
  std::string tz;
  std::chrono::steady_clock::time_point filled;
  std::array<DaySlot, kSlots> slots;
};

// Local minus UTC at the instant `t`, or nullopt.
std::optional<std::time_t> OffsetAt(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return static_cast<std::time_t>(tm.tm_gmtoff);
}

// The offset of a local date when one offset holds from its midnight to the
// next one (both midnights exist and the offset is the same at the day's
// first and last second).
DaySlot Measure(std::int64_t day, const std::chrono::year_month_day& ymd) {
  DaySlot slot;
  slot.day = day;
  int y = static_cast<int>(ymd.year());
  int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
  auto start = MktimeToUnix(y, m, d);
  auto end = MktimeToUnix(y, m, d + 1);
  if (!start || !end) return slot;
  std::time_t first = static_cast<std::time_t>(day) * kDay - *start;
  std::time_t next = static_cast<std::time_t>(day + 1) * kDay - *end;
  auto at_start = OffsetAt(*start);
  auto at_last = OffsetAt(*end - 1);
  slot.fixed = first == next && at_start == first && at_last == first;
  slot.offset = first;
  return slot;
}

ZoneDays& CurrentZone() {
  thread_local ZoneDays zone;
  const char* tz = std::getenv("TZ");
  auto now = std::chrono::steady_clock::now();
  bool same = (tz != nullptr) == zone.tz_set && (tz == nullptr || zone.tz == tz) && now - zone.filled < kKeepFor;
  if (!same) {
    zone.tz_set = tz != nullptr;
    zone.tz = tz != nullptr ? tz : "";
    zone.filled = now;
    zone.slots.fill(DaySlot{});
  }
  return zone;
}

}  // namespace

std::optional<std::time_t> LocalToUnix(int year, int month, int day, int hour, int minute, int second) {
  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  // Fields the C library would normalise (and a leap second) go to it.
  if (month < 1 || month > 12 || day < 1 || day > 31 || !ymd.ok() || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return MktimeToUnix(year, month, day, hour, minute, second);
  }
  std::int64_t n = sys_days(ymd).time_since_epoch().count();
  auto& slot = CurrentZone().slots[static_cast<size_t>(n) % kSlots];
  if (slot.day != n) slot = Measure(n, ymd);
  if (!slot.fixed) return MktimeToUnix(year, month, day, hour, minute, second);
  return static_cast<std::time_t>(n) * kDay + std::time_t{hour} * 3600 + std::time_t{minute} * 60 + second -
         slot.offset;
}

}  // namespace framework::tools
