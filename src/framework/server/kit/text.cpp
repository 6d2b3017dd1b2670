/*
 * Turns the text of HTTP requests and answers into values and back: header values, percent-encoded
 * queries, dates and method names, plus client text made fit for log lines. The functions keep no
 * state between calls. ParseQueryText builds on PercentDecode, and both log helpers end in
 * AppendQuotedForLog, which does the cutting and escaping. Malformed input is not reported by
 * exceptions: a bad escape stays as it stands, and a bad date gives nullopt.
 */
#include "framework/server/kit/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "framework/utils/log/escape.h"

namespace framework::server::kit {

std::string StripControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

bool HasControl(std::string_view s) {
  // Eight bytes at a time: every header set on every answer passes here.
  // (v - n·0x01..) & ~v & 0x80.. is non-zero exactly when a byte of v is
  // below n (n <= 128). Words without any byte below 0x0E are clean; the
  // rare word with one (a tab, say) is looked at byte by byte.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    // memcpy loads the word without asking for an aligned address. Byte order does not matter,
    // since the test only asks whether some byte is low.
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (((w - kOnes * 0x0E) & ~w & kHighs) == 0) continue;
    for (std::size_t j = i; j < i + 8; ++j)
      if (bad(s[j])) return true;
  }
  for (; i < s.size(); ++i)
    if (bad(s[i])) return true;
  return false;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Decodes once, left to right, and never looks at its own output again: %252f becomes %2f, not a
// slash. An escape that is cut short or not hex, such as %4 or %zz, is copied unchanged.
std::string PercentDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_as_space && c == '+') ? ' ' : c;
  }
  return out;
}

// Splits before decoding, so an escaped %26 or %3D stays part of its key or value. Only the first
// = divides: a=b=c gives a and b=c. Empty parts are skipped and a missing = gives an empty value,
// so a=1&&b yields (a, 1) and (b, empty). Repeated keys are all kept.
std::vector<std::pair<std::string, std::string>> ParseQueryText(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key = PercentDecode(part.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(part.substr(eq + 1), true);
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

namespace {
// Fixed English names, since HTTP dates must not follow the process locale. The order matches
// tm_wday (Sunday is 0) and tm_mon (January is 0).
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::string HttpDate(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Takes only the form HttpDate writes; anything left after GMT gives nullopt. The copy into a
// string supplies the end mark strptime needs.
std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  std::string s(TrimSpace(text));
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

// The comparison is exact, as HTTP methods are case-sensitive: get is not GET.
bool KnownMethod(std::string_view method) {
  for (std::string_view k : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
    if (method == k) return true;
  return false;
}

bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Plain characters are not copied one by one: they gather in a run from plain to i, which is
// flushed when a byte needs escaping and once more after the loop. Each escape must therefore move
// plain past the bytes it has dealt with, or they would appear twice.
void AppendQuotedForLog(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool cut = s.size() > kLogValueMax;
  if (cut) s = s.substr(0, kLogValueMax);
  out += '"';
  std::size_t plain = 0;  // start of the run copied as it is
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    bool quote = c == '"' || c == '\\';
    if (!quote && c >= 0x20 && c < 0x7f) continue;
    out.append(s.data() + plain, i - plain);
    if (c >= 0x80) {
      // Invalid UTF-8, C1 controls and bidirectional overrides escaped as
      // the log escapes them; other characters kept.
      i += log::AppendNonAsciiForLog(out, s, i) - 1;
      plain = i + 1;
      continue;
    }
    plain = i + 1;
    if (quote) {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      // The byte's two hex digits, high half first: a newline, 0x0A, is written as \x0a.
      const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, 4);
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
  if (cut) out += "...";
}

// Letters, - and _ up to 16 bytes go out bare. An empty method is quoted, so that it still shows
// in the line as a pair of quotes.
void AppendMethodForLog(std::string& out, std::string_view method) {
  const bool plain = !method.empty() && method.size() <= 16 && std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  });
  if (plain)
    out.append(method);
  else
    AppendQuotedForLog(out, method);
}

std::string QuoteForLog(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuotedForLog(out, s);
  return out;
}

}  // namespace framework::server::kit
