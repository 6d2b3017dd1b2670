#pragma once
// The pattern of a text search: a row matches when its column holds the
// text anywhere.
#include <string>

namespace internal::dao {

// The text for "LIKE ? ESCAPE '!'" matching itself only: "%", "_" and "!"
// escaped. "!" rather than a backslash: both engines read it the same way
// in any SQL mode.
inline std::string LikeEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  return out;
}

// Rows whose column holds the text anywhere.
inline std::string LikePattern(const std::string& text) { return "%" + LikeEscaped(text) + "%"; }

// Rows whose column starts with the text.
inline std::string LikePrefix(const std::string& text) { return LikeEscaped(text) + "%"; }

}  // namespace internal::dao
