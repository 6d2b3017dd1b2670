#pragma once
// The front proxies whose word on the client's address is taken: behind one,
// every connection comes from the proxy, and the client's address is only in
// the X-Forwarded-For list the proxies append to.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/server/kit/context.h"
#include "framework/utils/errors/errors.h"

namespace framework::server::kit {

class TrustedProxies {
 public:
  // Addresses or CIDR ranges ("10.0.0.0/8", "::1", "fd00::/8"); an entry
  // that is neither is an error naming it.
  static errors::Result<TrustedProxies> Parse(const std::vector<std::string>& entries);

  bool Empty() const { return ranges_.empty(); }
  bool Contains(std::string_view ip) const;
  // The client's address for a request from peer: from a trusted peer, the
  // last X-Forwarded-For entry that is no trusted proxy (the first one
  // when all are); else, or when the list holds anything but addresses,
  // the peer itself.
  std::string ClientOf(const std::string& peer, const Headers& headers) const;

 private:
  struct Range {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
    int prefix = 128;
  };
  static std::optional<std::array<std::uint8_t, 16>> Address(std::string_view text);
  bool Contains(const std::array<std::uint8_t, 16>& a) const;
  std::vector<Range> ranges_;
};

}  // namespace framework::server::kit
