#pragma once
// Date and time texts as the whole program writes them: "2006-01-02 15:04:05".
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace framework::tools {

using TimePoint = std::chrono::system_clock::time_point;

// The zero time: what an unreadable text gives (the earliest time point;
// no real date is that early).
inline constexpr TimePoint kZeroTime = TimePoint::min();
inline bool IsZero(TimePoint t) { return t == kZeroTime; }

// The point in time as local date and time.
std::string GetDatetimeStr(TimePoint t);
// The same text for a Unix second.
std::string GetDatetimeStrFromTimestamp(std::int64_t unix_seconds);
// The point in time a "YYYY-MM-DD HH:MM:SS" text names, read in the local
// zone; kZeroTime when the text does not parse.
TimePoint FormatDateTimeStr(std::string_view text);

// A wall time's fields as the C library takes them (daylight saving left to
// the library); no field is checked.
std::tm WallTimeTm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The Unix second a local wall time names in the zone TZ sets, the C library
// (mktime) settling daylight saving and normalising out-of-range fields (day
// 32 is the next month's first); nullopt when it cannot be represented.
std::optional<std::time_t> MktimeToUnix(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The same answers as MktimeToUnix, which it falls back on for days with a
// change of offset and for out-of-range fields; other days are converted
// with arithmetic from that day's offset, kept per thread for the current TZ
// (local_time.cpp): mktime takes the zone lock and re-reads /etc/localtime
// each call, and a list of courses converts several times per row.
std::optional<std::time_t> LocalToUnix(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The same as a time point; kZeroTime when it cannot be represented.
TimePoint LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace framework::tools
