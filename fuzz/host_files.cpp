// Files and command output read from the host: os-release, netplan YAML,
// resolved.conf and resolvectl output, the interfaces file and its stanzas,
// ifcfg and route files. The first byte picks the reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_util.h"
#include "internal/network/netplan/service.h"
#include "internal/network/networking/service.h"
#include "internal/network/nm/service.h"
#include "tools/os_release.h"

namespace {

namespace net = internal::network;

void OsRelease(std::string_view text) {
  // The reader takes a path: one scratch file per process.
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz-os-release-" + std::to_string(::getpid()))).string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  (void)tools::GetOSReleaseInfo(path);
}

void Interfaces(std::string_view text) {
  const auto lines = net::networking::InterfacesLines(text);
  for (const auto& line : lines) {
    if (line.rfind("iface ", 0) != 0) continue;
    const auto name_end = line.find(' ', 6);
    (void)net::networking::ParseCardConfig(line.substr(6, name_end == std::string::npos ? name_end : name_end - 6),
                                           lines);
  }
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    OsRelease,
    [](std::string_view t) { (void)net::netplan::ParseNetplanConfig(t); },
    [](std::string_view t) { (void)net::netplan::ParseResolvectlStatus(t); },
    [](std::string_view t) { (void)net::netplan::ParseResolvedConf(t); },
    Interfaces,
    [](std::string_view t) { (void)net::networking::ReadDnsFromOutput("dns-nameservers", t); },
    [](std::string_view t) { (void)net::nm::ParseIfcfg(t); },
    [](std::string_view t) { (void)net::nm::ParseRouteFile(t); },
    [](std::string_view t) { (void)net::nm::ReadDnsFromOutput(t); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Quiet();
  if (size == 0) return 0;
  kReaders[data[0] % std::size(kReaders)](fuzz::Text(data + 1, size - 1));
  return 0;
}
