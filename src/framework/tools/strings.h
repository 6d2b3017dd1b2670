#pragma once
// ASCII text helpers for protocol names, keys and configuration lines: bytes
// outside A-Z/a-z are left as they are, so UTF-8 text passes unchanged and
// the locale plays no part.
#include <string>
#include <string_view>

namespace framework::tools {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Equal without regard to ASCII case.
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // From the end: names of one length mostly share their start
  // ("Access-Control-Allow-", "Content-") and differ at the end.
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i] && AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// The ASCII whitespace of C's isspace.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\v\f";

// `s` without the leading and trailing bytes found in `chars`.
inline std::string_view TrimLeft(std::string_view s, std::string_view chars = kAsciiSpace) {
  auto b = s.find_first_not_of(chars);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}
inline std::string_view TrimRight(std::string_view s, std::string_view chars = kAsciiSpace) {
  auto e = s.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}
inline std::string_view Trim(std::string_view s, std::string_view chars = kAsciiSpace) {
  return TrimRight(TrimLeft(s, chars), chars);
}

}  // namespace framework::tools
