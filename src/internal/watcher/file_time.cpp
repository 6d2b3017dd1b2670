// Compiled with the time-zone database's definitions (src/CMakeLists.txt).
#include <date/tz.h>

#include <exception>

#include "framework/tools/datetime.h"
#include "internal/watcher/description.h"

namespace internal::watcher {

using framework::errors::Fail;
using framework::errors::Result;

namespace {
// Serves as the expected length, 23 characters, and as the layout named in errors.
constexpr std::string_view kMetaLayout = "2006-01-02 15:04:05.000";

framework::errors::Error BadTime(std::string_view text, std::string_view layout) {
  return framework::errors::Errorf("parsing time \"{}\" as \"{}\": cannot parse", text, layout);
}

// Does no bounds check: the caller must ensure that at + n lies within s. On a non-digit, out
// keeps the part read so far.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

// "2024-03-05 08:09:10:123" has its last colon at index 19, which becomes the point before 123.
// Errors quote the text after this replacement.
Result<TimePoint> parseFileTime(std::string_view text) {
  std::string s(text);
  if (auto colon = s.rfind(':'); colon != std::string::npos) s[colon] = '.';
  // Exactly "YYYY-MM-DD HH:MM:SS.mmm".
  int y, mo, d, h, mi, sec, ms;
  // The length test comes first and short-circuits, so the fixed indexes after it stay in range.
  if (s.size() != kMetaLayout.size() || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != ' ' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
      s[16] != ':' || !Digits(s, 17, 2, sec) || s[19] != '.' || !Digits(s, 20, 3, ms))
    return Fail(BadTime(s, kMetaLayout));
  const date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)),
                                 date::day(static_cast<unsigned>(d))};
  // Digits alone let through dates such as 30 February; ok() rejects them. A leap second (60) is
  // refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return Fail(BadTime(s, kMetaLayout));
  try {
    // Looked up on every call, as the zone files may change under a running server.
    const date::time_zone* zone = date::locate_zone(kMetaTimeZone);
    const auto local = date::local_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
                       std::chrono::seconds(sec) + std::chrono::milliseconds(ms);
    // Passing a choice keeps to_sys from throwing on a local time that a clock change repeats or
    // skips; a repeated one resolves to its first occurrence.
    const auto sys = zone->to_sys(local, date::choose::earliest);
    return std::chrono::time_point_cast<TimePoint::duration>(sys);
  } catch (const std::exception& e) {
    // locate_zone throws when the zone or its database cannot be found; the caller gets an error
    // result instead.
    return Fail(std::string("unknown time zone ") + std::string(kMetaTimeZone) + ": " + e.what());
  }
}

Result<TimePoint> parseInfoFileTime(std::string_view text) {
  auto t = framework::tools::FormatDateTimeStr(text);
  // A zero time is taken as the sign that the text did not parse, so it never reaches the caller
  // as a value.
  if (framework::tools::IsZero(t)) return Fail(BadTime(text, "2006-01-02 15:04:05"));
  return t;
}

}  // namespace internal::watcher
