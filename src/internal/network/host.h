#pragma once
// What the network backends reach outside the process, injectable so tests
// run against a temporary root, a recording command runner and a fixed card
// listing: the root under which host files are read and written, the command
// runner, the interface listing, sleeps and the clock.
//
// The root prefix only moves where files are opened; file contents, command
// lines and log texts always name the production paths.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config/live.h"
#include "framework/tools/command.h"
#include "framework/utils/errors/errors.h"

namespace internal::network {

// One address of an interface: 4 bytes (IPv4) or 16 bytes, and its prefix
// length (-1 when the listing gave no mask).
struct NetAddr {
  std::vector<std::uint8_t> IP;
  int Prefix = -1;
  // "a.b.c.d/n" (or the IPv6 text), as the platform prints an address.
  std::string Text() const;
};

struct NetInterface {
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  std::string Mac;  // lower-case pairs joined with ":", empty when none
  std::vector<NetAddr> Addrs;
};

using InterfaceLister = std::function<framework::errors::Result<std::vector<NetInterface>>()>;

// The host's interfaces from getifaddrs, in the order the system gives.
framework::errors::Result<std::vector<NetInterface>> SystemInterfaces();

// How long one network command (nmcli, resolvectl, route, the route script…)
// may run before it is killed: the setting's text (a duration such as
// "30s"), 30 s when empty or invalid. Every change runs under
// HostNetworkLock(), so one hung command must not hold it for ever.
inline constexpr std::chrono::seconds kDefaultCommandTimeout{30};
std::chrono::milliseconds CommandTimeoutFrom(std::string_view text);
// The setting, followed live; set by the entry (empty until then).
void SetCommandTimeout(framework::config::Live<std::string> text);
std::chrono::milliseconds CommandTimeout();

struct Host {
  std::filesystem::path Root = "/";
  // null: the real runner with the CommandTimeout() limit.
  std::shared_ptr<framework::tools::CommandRunner> Runner;
  InterfaceLister Interfaces;                                  // null: SystemInterfaces
  std::function<void(std::chrono::milliseconds)> Sleep;        // null: sleep_for
  std::function<std::chrono::system_clock::time_point()> Now;  // null: system clock

  // The file that the absolute production path names under Root.
  std::filesystem::path Path(std::string_view abs) const;
  // A copy with every empty seam set to the real one.
  Host Completed() const;
};

// Serialises changes of the host's network settings across every backend
// object of the process: an update and the start-up reconciles of other
// requests never interleave their read-compare-apply steps.
std::mutex& HostNetworkLock();

}  // namespace internal::network
