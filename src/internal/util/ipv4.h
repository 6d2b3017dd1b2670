#pragma once
// IPv4 conversions between dotted text, byte forms and 32-bit numbers (the
// first dotted value in the most significant byte).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace internal::util {

// An address or mask as bytes: 4 bytes, or 16 bytes for IPv6 and the
// IPv4-in-IPv6 form.
using IPBytes = std::vector<std::uint8_t>;

// The text read as an IP address and converted by Ipv4ToInt; anything but an
// IPv4 address (or its IPv4-in-IPv6 form) fails with "invalid ipv4 format".
framework::errors::Result<std::uint32_t> Ipv4StringToInt(std::string_view text);
// 4 bytes, or 16 bytes of ten zeros, two 255 and the address; else
// "invalid ipv4 format".
framework::errors::Result<std::uint32_t> Ipv4ToInt(std::span<const std::uint8_t> ip);
// The dotted text of the number; never fails.
framework::errors::Result<std::string> Ipv4Int2String(std::uint32_t value);
// The 16-byte IPv4-in-IPv6 form of the number.
IPBytes Ipv4Int2IP(std::uint32_t value);
// Whether the text is a device address as the API accepts one: four
// decimal parts 0-255 without leading zeros joined by dots, optionally
// followed by ":" and a port 1-65535 (no leading zero). Names, short,
// octal, hex and IPv6 forms are refused: each reaches another place than
// it reads as.
bool IsDeviceAddress(std::string_view text);
// 4 bytes: "a.b.c.d"; none: "<nil>"; any other length: lower-case hex digits.
std::string Ipv4MaskToString(std::span<const std::uint8_t> mask);

}  // namespace internal::util
