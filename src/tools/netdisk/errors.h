#pragma once
// The drive's error numbers and the errors its replies turn into.
#include <optional>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace tools::netdisk {

// Identity of the invalid-code error (a rejected authorisation code).
inline constexpr std::string_view kInvalidCodeIdentity = "netdisk.invalid_code";
inline constexpr std::string_view kInvalidCodeText = "invalid_grant: invalid code , expired or revoked";

// The one invalid-code error; callers compare with Error::Is(ErrInvalidCode()).
const framework::errors::Error& ErrInvalidCode();

// The drive's text for an "errno" value, or nullopt when the table lacks it.
std::optional<std::string_view> ErrnoText(long long errno_value);
// How many numbers the table holds.
std::size_t ErrnoTableSize();

}  // namespace tools::netdisk
