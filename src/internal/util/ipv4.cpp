/*
 * Converts IPv4 addresses between text, bytes and numbers, and checks device addresses by a
 * stricter reading of its own. Text and 16-byte forms both end in Ipv4ToInt, which strips the
 * mapped prefix, while Ipv4Int2IP puts that prefix back.
 */
#include "internal/util/ipv4.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

namespace internal::util {
namespace {
constexpr const char* kInvalid = "invalid ipv4 format";
constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}  // namespace

framework::errors::Result<std::uint32_t> Ipv4StringToInt(std::string_view text) {
  std::string s(text);
  // inet_pton stops at the first NUL, so text with more behind it would otherwise pass as the
  // address in front.
  if (s.find('\0') != std::string::npos) return framework::errors::Fail(kInvalid);
  std::uint8_t buf[16];
  if (::inet_pton(AF_INET, s.c_str(), buf) == 1) return Ipv4ToInt(std::span(buf, 4));
  // A plain IPv6 address such as ::1 parses here too, but Ipv4ToInt then refuses it for lacking
  // the mapped prefix.
  if (::inet_pton(AF_INET6, s.c_str(), buf) == 1) return Ipv4ToInt(std::span(buf, 16));
  return framework::errors::Fail(kInvalid);
}

framework::errors::Result<std::uint32_t> Ipv4ToInt(std::span<const std::uint8_t> ip) {
  if (ip.size() == 16 && std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), ip.begin())) {
    ip = ip.subspan(12);
  }
  if (ip.size() != 4) return framework::errors::Fail(kInvalid);
  return (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) |
         std::uint32_t{ip[3]};
}

IPBytes Ipv4Int2IP(std::uint32_t value) {
  IPBytes ip(std::begin(kMappedPrefix), std::end(kMappedPrefix));
  // Shifts of 24, 16, 8 and 0 append the most significant byte first, so the address fills indexes
  // 12 to 15, where Ipv4Int2String reads it.
  for (int shift = 24; shift >= 0; shift -= 8) ip.push_back(static_cast<std::uint8_t>(value >> shift));
  return ip;
}

framework::errors::Result<std::string> Ipv4Int2String(std::uint32_t value) {
  IPBytes ip = Ipv4Int2IP(value);
  return fmt::format("{}.{}.{}.{}", ip[12], ip[13], ip[14], ip[15]);
}

std::string Ipv4MaskToString(std::span<const std::uint8_t> mask) {
  if (mask.empty()) return "<nil>";
  if (mask.size() == 4) return fmt::format("{}.{}.{}.{}", mask[0], mask[1], mask[2], mask[3]);
  std::string out;
  for (auto b : mask) out += fmt::format("{:02x}", b);
  return out;
}

namespace {
// A decimal number of 1 to max_digits digits without a leading zero, at
// most max; the part of text it used is removed.
bool TakeNumber(std::string_view& text, std::size_t max_digits, unsigned max, unsigned min = 0) {
  // The count may run one past max_digits, so that a number that is too long is noticed: with a
  // limit of 3, "1234" stops at n = 4 and is refused.
  std::size_t n = 0;
  while (n < text.size() && n <= max_digits && text[n] >= '0' && text[n] <= '9') ++n;
  // "0" passes, "01" does not.
  if (n == 0 || n > max_digits || (n > 1 && text[0] == '0')) return false;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
  text.remove_prefix(n);
  return v >= min && v <= max;
}
}  // namespace

bool IsDeviceAddress(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    if (!TakeNumber(text, 3, 255)) return false;
  }
  if (text.empty()) return true;
  if (text.front() != ':') return false;
  text.remove_prefix(1);
  return TakeNumber(text, 5, 65535, 1) && text.empty();
}

}  // namespace internal::util
