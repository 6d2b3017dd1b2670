/*
 * Converts between time points, Unix seconds and date-time texts, leaving the zone rules to
 * Zone::ToWall and Zone::ToUnix. Functions that return a time point turn a failed conversion into
 * kZeroTime, so callers have to test for it, while LocalToUnix returns nullopt. WallTimeTm only
 * fills in fields and involves no zone.
 */
#include "framework/tools/datetime.h"

#include <cstdio>

namespace framework::tools {

std::string GetDatetimeStrFromTimestamp(std::int64_t unix_seconds, const Zone& zone) {
  auto w = zone.ToWall(unix_seconds);
  if (!w) return "0000-00-00 00:00:00";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", w->year, w->month, w->day, w->hour, w->minute,
                w->second);
  return buf;
}

std::string GetDatetimeStr(TimePoint t, const Zone& zone) {
  // A plain cast would round toward zero; with floor, half a second before the epoch belongs to
  // second -1, not 0.
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return GetDatetimeStrFromTimestamp(secs, zone);
}

TimePoint FormatDateTimeStr(std::string_view text, const Zone& zone) {
  // Exactly "YYYY-MM-DD HH:MM:SS", each field in range.
  if (text.size() != 19) return kZeroTime;
  auto digits = [&](size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!digits(0, 4, y) || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' || !digits(8, 2, d) ||
      text[10] != ' ' || !digits(11, 2, h) || text[13] != ':' || !digits(14, 2, mi) || text[16] != ':' ||
      !digits(17, 2, s))
    return kZeroTime;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // Ranges are checked here because Zone::ToUnix carries excess over: 29 February 2023 would
  // otherwise be read as 1 March. A second of 60 is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return kZeroTime;
  return TimeIn(zone, {y, mo, d, h, mi, s});
}

std::tm WallTimeTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. The -1
  // in tm_isdst marks daylight saving time as unknown.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return tm;
}

std::optional<std::time_t> LocalToUnix(int year, int month, int day, int hour, int minute, int second) {
  auto t = LocalZone().ToUnix({year, month, day, hour, minute, second});
  if (!t) return std::nullopt;
  return static_cast<std::time_t>(*t);
}

TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second) {
  return TimeIn(LocalZone(), {year, month, day, hour, minute, second});
}

TimePoint TimeIn(const Zone& zone, const WallTime& wall) {
  auto t = zone.ToUnix(wall);
  return t ? std::chrono::system_clock::from_time_t(static_cast<std::time_t>(*t)) : kZeroTime;
}

}  // namespace framework::tools
