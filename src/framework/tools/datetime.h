#pragma once
// Date and time texts as the whole program writes them: "2006-01-02 15:04:05",
// in the process's zone (LocalZone) unless a zone is given.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "framework/tools/zone.h"

namespace framework::tools {

using TimePoint = std::chrono::system_clock::time_point;

// The zero time: what an unreadable text gives (the earliest time point;
// no real date is that early).
inline constexpr TimePoint kZeroTime = TimePoint::min();
inline bool IsZero(TimePoint t) { return t == kZeroTime; }

// The point in time as date and time of the zone.
std::string GetDatetimeStr(TimePoint t, const Zone& zone = LocalZone());
// The same text for a Unix second ("0000-00-00 00:00:00" past the calendar).
std::string GetDatetimeStrFromTimestamp(std::int64_t unix_seconds, const Zone& zone = LocalZone());
// The point in time a "YYYY-MM-DD HH:MM:SS" text names, read in the zone;
// kZeroTime when the text does not parse.
TimePoint FormatDateTimeStr(std::string_view text, const Zone& zone = LocalZone());

// A wall time's fields as the C library takes them (for timegm, which reads
// no zone); no field is checked.
std::tm WallTimeTm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The Unix second a wall time names in the process's zone (Zone::ToUnix:
// out-of-range fields carry over, day 32 is the next month's first); nullopt
// when it cannot be represented.
std::optional<std::time_t> LocalToUnix(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The same as a time point; kZeroTime when it cannot be represented.
TimePoint LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// A wall time of the given zone as a time point; kZeroTime when it cannot be
// represented.
TimePoint TimeIn(const Zone& zone, const WallTime& wall);

}  // namespace framework::tools
