/*
 * Converts between clock times and text. The writers share Local, which splits a time into local
 * calendar fields, and ParseTimeText goes the other way by applying the offset found in the text,
 * so reading does not depend on the local zone.
 */
#include "internal/model/times.h"

#include <fmt/format.h>

#include <ctime>

namespace internal::model {

namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Rounds down rather than toward zero, so the fraction is not negative before 1970: half a second
// before the epoch becomes second -1 with 500000000 nanoseconds.
std::tm Local(Time t, long* nanos = nullptr) {
  auto secs = floor<seconds>(t);
  if (nanos != nullptr) *nanos = static_cast<long>(duration_cast<nanoseconds>(t - secs).count());
  std::time_t tt = std::chrono::system_clock::to_time_t(Time(secs));
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Checks the length before reading and sets out only on success.
bool Digits(std::string_view s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::string LocalDateTime(Time t) {
  std::tm tm = Local(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string LocalSerial(Time t) {
  std::tm tm = Local(t);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string TimeText(Time t) {
  long nanos = 0;
  std::tm tm = Local(t, &nanos);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // Nine digits keep the leading zeros: 50000000 ns gives "050000000", then "05". The trimming
    // loop ends because a non-zero value has a non-zero digit.
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // The sign was taken off first so both divisions work on a positive number: 19800 gives 5 and
  // 1800 / 60 = 30, so "+05:30".
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, off % 3600 / 60);
}

framework::errors::Result<Time> ParseTimeText(std::string_view s) {
  auto bad = [&] { return framework::errors::Fail(fmt::format("parsing time \"{}\": bad format", s)); };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The length test must come before the single character reads; 20 is the 19 characters of date
  // and time plus at least a "Z".
  if (!Digits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
      !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, &h) || s[13] != ':' ||
      !Digits(s, 14, 2, &mi) || s[16] != ':' || !Digits(s, 17, 2, &se))
    return bad();
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return bad();
  size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    // Weight of the first fraction digit in nanoseconds, so ".5" adds 500000000. After nine digits
    // it reaches 0 and further digits are accepted but add nothing.
    long long scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return bad();
  }
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = 0, om = 0;
    if (!Digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' || !Digits(s, i + 4, 2, &om) || oh > 23 ||
        om > 59)
      return bad();
    offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Text left over after the offset is refused.
  if (i != s.size()) return bad();
  // The offset is subtracted to reach UTC: 08:00 at +08:00 is 00:00.
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + seconds(se) -
           seconds(offset) + nanoseconds(nanos);
  return Time(duration_cast<Time::duration>(t.time_since_epoch()));
}

}  // namespace internal::model
