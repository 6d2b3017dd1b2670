/*
 * Gives the network backends their real access to the machine: an interface listing built from
 * getifaddrs, paths placed under a configurable root, and the time limit for commands. The limit's
 * text sits in one process-wide setting, which CommandTimeout reads at each call and
 * CommandTimeoutFrom turns into milliseconds. Host::Completed ties these together by filling
 * whatever a caller left empty, so a partly filled Host keeps its own parts.
 */
#include "internal/network/host.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "framework/config/config.h"
#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"

namespace internal::network {

// The byte count of IP picks the family: 4 for IPv4, 16 for IPv6, while other sizes give an empty
// text. A negative Prefix leaves out the "/n" part.
std::string NetAddr::Text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (IP.size() == 4) {
    inet_ntop(AF_INET, IP.data(), buf, sizeof buf);
  } else if (IP.size() == 16) {
    inet_ntop(AF_INET6, IP.data(), buf, sizeof buf);
  } else {
    return "";
  }
  if (Prefix < 0) return buf;
  return fmt::format("{}/{}", buf, Prefix);
}

namespace {
int PrefixOf(const sockaddr* mask, int family) {
  if (mask == nullptr) return -1;
  const std::uint8_t* bytes = nullptr;
  std::size_t n = 0;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else {
    bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  int ones = 0;
  for (std::size_t i = 0; i < n; ++i) ones += __builtin_popcount(bytes[i]);
  return ones;
}
}  // namespace

framework::errors::Result<std::vector<NetInterface>> SystemInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return framework::errors::Fail(fmt::format("route ip+net: {}", framework::tools::ErrnoText(errno)));
  }
  std::vector<NetInterface> out;
  // getifaddrs yields one node per address, so a card can turn up several times. The map holds
  // positions in out and not pointers, because push_back may move the elements.
  std::map<std::string, std::size_t> index;
  auto entry = [&](const ifaddrs* a) -> NetInterface& {
    auto it = index.find(a->ifa_name);
    if (it != index.end()) return out[it->second];
    index[a->ifa_name] = out.size();
    NetInterface ni;
    ni.Name = a->ifa_name;
    ni.Up = (a->ifa_flags & IFF_UP) != 0;
    ni.Loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(ni);
    return out.back();
  };
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Runs before the null check so that a card without an address is still listed.
    NetInterface& ni = entry(a);
    if (a->ifa_addr == nullptr) continue;
    int family = a->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      std::string mac;
      for (int i = 0; i < ll->sll_halen; ++i) mac += fmt::format("{}{:02x}", i ? ":" : "", ll->sll_addr[i]);
      ni.Mac = mac;
    } else if (family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
      ni.Addrs.push_back({{b, b + 4}, PrefixOf(a->ifa_netmask, AF_INET)});
    } else if (family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
      ni.Addrs.push_back({{b, b + 16}, PrefixOf(a->ifa_netmask, AF_INET6)});
    }
  }
  freeifaddrs(list);
  return out;
}

// Leading slashes go first because joining an absolute path with operator/ would discard Root:
// "/etc/netplan" under "/tmp/r" becomes "/tmp/r/etc/netplan".
std::filesystem::path Host::Path(std::string_view abs) const {
  while (!abs.empty() && abs.front() == '/') abs.remove_prefix(1);
  return Root / std::filesystem::path(abs);
}

namespace {
framework::config::HandedLive<std::string> command_timeout_setting;
}  // namespace

void SetCommandTimeout(framework::config::Live<std::string> text) { command_timeout_setting.Set(std::move(text)); }

std::chrono::milliseconds CommandTimeout() { return CommandTimeoutFrom(command_timeout_setting()); }

std::chrono::milliseconds CommandTimeoutFrom(std::string_view text) {
  constexpr std::string_view kKey = "network.commandTimeout";  // named in the warning
  if (text.empty()) return kDefaultCommandTimeout;
  auto parsed = framework::config::ParseDuration(text);
  // Unreadable text counts as 0 ms and so shares the fallback with zero and negative values; a
  // duration below one millisecond is cut to 0 and lands there too.
  auto limit = parsed ? std::chrono::duration_cast<std::chrono::milliseconds>(*parsed) : std::chrono::milliseconds(0);
  if (limit.count() <= 0) {
    framework::log::plain::Warnf("setting {} ({}) is no positive duration, {}s is used", kKey, text,
                                 kDefaultCommandTimeout.count());
    return kDefaultCommandTimeout;
  }
  return limit;
}

Host Host::Completed() const {
  Host h = *this;
  if (h.Root.empty()) h.Root = "/";
  // The limit is read when the runner is made; a later change of the setting does not alter the
  // number passed here.
  if (!h.Runner) h.Runner = std::make_shared<framework::tools::SystemRunner>(CommandTimeout());
  if (!h.Interfaces) h.Interfaces = SystemInterfaces;
  if (!h.Sleep) h.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!h.Now) h.Now = [] { return std::chrono::system_clock::now(); };
  return h;
}

std::mutex& HostNetworkLock() {
  // Built on the first call, which the language makes thread-safe.
  static std::mutex mu;
  return mu;
}

}  // namespace internal::network
