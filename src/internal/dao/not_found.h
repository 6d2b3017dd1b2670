#pragma once
// The error of a missing row.
#include <string>

#include "framework/utils/errors/errors.h"

namespace internal::dao {

inline framework::errors::Error NotFound() { return framework::errors::Error("record not found", "record not found"); }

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
