#pragma once
// ASCII case folding for protocol names and keys (header names, setting
// keys, secret field names): bytes outside A-Z are left as they are, so
// UTF-8 text passes unchanged and the locale plays no part.
#include <string>
#include <string_view>

namespace framework::tools {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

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

}  // namespace framework::tools
