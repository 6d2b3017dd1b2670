#pragma once
// The pattern of a text search: a row matches when its column holds the
// text anywhere.
#include <string>

namespace internal::dao {

// "%" + text + "%" for "LIKE ? ESCAPE '!'": "%", "_" and "!" in the text are
// escaped, so a name with "_" matches itself only. "!" rather than a
// backslash: both engines read it the same way in any SQL mode.
inline std::string LikePattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  return out + "%";
}

}  // namespace internal::dao
