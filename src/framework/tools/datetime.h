#pragma once
// Date and time texts as the whole program writes them: "2006-01-02 15:04:05".
#include <chrono>
#include <cstdint>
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

}  // namespace framework::tools
