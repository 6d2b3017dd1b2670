#pragma once
// Time values of the records and their text forms.
#include <chrono>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace internal::model {

using Time = std::chrono::system_clock::time_point;

// Local date and time as "2006-01-02 15:04:05" (the form the web front end
// and the watermark show).
std::string LocalDateTime(Time t);
// Local date and time as fourteen digits "20060102150405".
std::string LocalSerial(Time t);
// RFC 3339 with the local offset and the fraction of a second without
// trailing zeros: "2006-01-02T15:04:05.5+08:00" ("Z" when the offset is 0).
std::string TimeText(Time t);
// Reads the form TimeText writes (any offset, any fraction length).
framework::errors::Result<Time> ParseTimeText(std::string_view text);

}  // namespace internal::model
