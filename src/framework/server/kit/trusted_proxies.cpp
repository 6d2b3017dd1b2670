/*
 * Decides which address a request is credited to when it may have come through front proxies.
 * Parse turns the configured entries into 16-byte addresses with a prefix length, and Contains
 * compares an address with them bit by bit. IPv4 is held in its IPv4-mapped IPv6 form, so one
 * comparison serves both families. ClientOf reads the forwarded list only when the connecting peer
 * is itself in a range.
 */
#include "framework/server/kit/trusted_proxies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "framework/server/kit/text.h"

namespace framework::server::kit {

std::optional<std::array<std::uint8_t, 16>> TrustedProxies::Address(std::string_view text) {
  text = TrimSpace(text);
  // The size limit leaves room for the closing NUL that inet_pton needs, as text itself may have
  // none.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  std::array<std::uint8_t, 16> out{};
  in_addr v4{};
  if (::inet_pton(AF_INET, buf, &v4) == 1) {
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, buf, &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

errors::Result<TrustedProxies> TrustedProxies::Parse(const std::vector<std::string>& entries) {
  TrustedProxies out;
  for (const auto& entry : entries) {
    const std::string_view text = TrimSpace(entry);
    const std::size_t slash = text.find('/');
    auto address = Address(text.substr(0, slash));
    if (!address) return errors::Fail("trusted proxy " + std::string(entry) + ": not an address or range");
    const bool v4 = (*address)[10] == 0xff && (*address)[11] == 0xff &&
                    std::all_of(address->begin(), address->begin() + 10, [](std::uint8_t b) { return b == 0; });
    Range r{*address, 128};
    if (slash != std::string_view::npos) {
      const std::string_view bits = text.substr(slash + 1);
      int n = -1;
      auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
      if (ec != std::errc() || end != bits.data() + bits.size() || n < 0 || n > (v4 ? 32 : 128))
        return errors::Fail("trusted proxy " + std::string(entry) + ": bad prefix length");
      r.prefix = v4 ? n + 96 : n;
    }
    out.ranges_.push_back(r);
  }
  return out;
}

bool TrustedProxies::Contains(const std::array<std::uint8_t, 16>& a) const {
  for (const auto& r : ranges_) {
    int left = r.prefix;
    bool match = true;
    for (std::size_t i = 0; i < 16 && left > 0 && match; ++i, left -= 8) {
      const std::uint8_t mask = left >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - left));
      match = (a[i] & mask) == (r.bytes[i] & mask);
    }
    if (match) return true;
  }
  return false;
}

bool TrustedProxies::Contains(std::string_view ip) const {
  if (ranges_.empty()) return false;
  auto a = Address(ip);
  return a && Contains(*a);
}

std::string TrustedProxies::ClientOf(const std::string& peer, const Headers& headers) const {
  if (!Contains(peer)) return peer;
  // Every X-Forwarded-For line, in order, as one list.
  std::vector<std::string_view> hops;
  for (const auto& [k, v] : headers) {
    if (!EqualFold(k, "X-Forwarded-For")) continue;
    std::string_view rest = v;
    while (true) {
      const std::size_t comma = rest.find(',');
      hops.push_back(TrimSpace(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::string client = peer;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    auto a = Address(*it);
    // Past anything but an address the list cannot be trusted further.
    if (!a) break;
    client = std::string(*it);
    if (!Contains(*a)) break;
  }
  return client;
}

}  // namespace framework::server::kit
