/*
 * Expands an IPv4 range into host addresses and probes them for recording devices on a bounded set
 * of threads. The shorter overload fills in the current discovery settings; the other builds the
 * address list, lets the workers draw from it through a shared cursor, and joins them before
 * handing out what they found. An address that fails its probe is left out without an error. The
 * contexts passed in are not consulted, so a sweep runs until the list is used up.
 */
#include "tools/recorddevice/auto_find.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/utils/log/log.h"

namespace tools::recorddevice {

using framework::errors::Error;
using framework::errors::Fail;

namespace {

// Takes the address in host byte order, highest byte first: 0x01020304 gives 1.2.3.4.
std::string Dotted(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
}

}  // namespace

Result<std::vector<std::string>> GetIPs(std::string_view cidr, int min_prefix) {
  auto invalid = [&] { return Fail(fmt::format("invalid CIDR address: {}", cidr)); };
  auto slash = cidr.find('/');
  if (slash == std::string_view::npos) return invalid();
  std::string host(cidr.substr(0, slash));
  std::string_view bits = cidr.substr(slash + 1);
  if (host.find(':') != std::string::npos) {
    return Fail(fmt::format("only IPv4 ranges can be swept: {}", cidr));
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return invalid();
  int prefix = -1;
  // from_chars would take a minus sign and stop quietly at other text, so one or two digits are
  // required here; "2x" is refused.
  if (bits.empty() || bits.size() > 2 ||
      !std::all_of(bits.begin(), bits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    return invalid();
  std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
  if (prefix < 0 || prefix > 32) return invalid();
  if (prefix < min_prefix) {
    return Fail(fmt::format("range {} is wider than the limit /{}", cidr, min_prefix));
  }

  // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask separately; /22 gives
  // 0xFFFFFC00.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  const std::uint32_t first = ntohl(parsed.s_addr) & mask;
  // 64 bits wide, because a /0 counts 2^32 addresses.
  const std::uint64_t count = std::uint64_t{1} << (32 - prefix);
  std::vector<std::string> out;
  if (count <= 2) return out;  // /31 and /32: no host besides the two ends
  out.reserve(count - 2);
  // Leaves out the first and last offset: a /30 has count 4 and yields offsets 1 and 2.
  for (std::uint64_t i = 1; i + 1 < count; ++i) out.push_back(Dotted(first + static_cast<std::uint32_t>(i)));
  return out;
}

// The login comes first because the version request sends the token it stored.
std::optional<BasicInfo> CheckIP(const std::string& address, std::chrono::milliseconds timeout) {
  auto device = NewRecordDevice(address, {WithHttpClient(request::NewClient(request::WithTimeout(timeout)))});
  const Context ctx;
  if (!device->Login(ctx)) return std::nullopt;
  auto info = device->GetSystemInfo(ctx);
  if (!info) return std::nullopt;
  return BasicInfo{address, info->device_id, info->dev_name};
}

Result<std::vector<BasicInfo>> Mapper::AutoFind(const Context& ctx, const std::string& cidr) const {
  return AutoFind(ctx, cidr, CurrentDiscoveryOptions());
}

Result<std::vector<BasicInfo>> Mapper::AutoFind(const Context&, const std::string& cidr,
                                                const DiscoveryOptions& options) const {
  auto ips = GetIPs(cidr, options.min_prefix);
  if (!ips) return std::unexpected(Error::WithPrefix("get ips error: ", ips.error()));
  if (ips->empty()) return std::vector<BasicInfo>{};

  // A bounded pool pulls addresses from a shared cursor; results are kept in
  // the order the probes ended.
  struct Sweep {
    std::vector<std::string> ips;
    std::chrono::milliseconds timeout;
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::vector<BasicInfo> found;
  };
  auto sweep = std::make_shared<Sweep>();
  sweep->ips = std::move(*ips);
  sweep->timeout = options.probe_timeout;

  // clamp needs an upper bound of at least 1, which the return on an empty list ensures. A pool of
  // 256 over a /24 starts 254 workers.
  const std::size_t workers = std::clamp<std::size_t>(options.pool_size, 1, sweep->ips.size());
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads.emplace_back([sweep] {
        // fetch_add gives out an index once, so no two workers probe the same entry.
        for (std::size_t k; (k = sweep->next.fetch_add(1)) < sweep->ips.size();) {
          auto info = CheckIP(sweep->ips[k], sweep->timeout);
          if (!info) continue;
          // Locked after the probe, so a slow device does not hold up the other workers.
          std::lock_guard lock(sweep->mu);
          sweep->found.push_back(std::move(*info));
        }
      });
    } catch (const std::system_error& e) {
      // Fewer workers only slow the sweep down; none at all is a failure.
      framework::log::Warnf("device discovery: probe thread not started: {}", e.what());
      break;
    }
  }
  if (threads.empty()) return Fail("device discovery: no probe thread could be started");
  for (auto& t : threads) t.join();
  std::lock_guard lock(sweep->mu);
  return std::move(sweep->found);
}

}  // namespace tools::recorddevice
