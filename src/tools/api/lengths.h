#pragma once
// Lengths of the text fields of a request, checked before anything is
// stored: a text longer than its column or its use is refused with code 4.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "tools/api/error.h"

namespace tools::api {

// Names of people, rooms, devices and courses.
inline constexpr std::size_t kNameChars = 255;

struct TextField {
  std::string_view key;  // the JSON key, named in the refusal
  std::string_view value;
  std::size_t max_chars;  // characters (code points), not bytes
};

// Code 4 naming the first field longer than its limit; none when all fit.
std::optional<Error> CheckLengths(std::initializer_list<TextField> fields);

}  // namespace tools::api
