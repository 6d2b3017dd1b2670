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
  if (s.find('\0') != std::string::npos) return framework::errors::Fail(kInvalid);
  std::uint8_t buf[16];
  if (::inet_pton(AF_INET, s.c_str(), buf) == 1) return Ipv4ToInt(std::span(buf, 4));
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

}  // namespace internal::util
