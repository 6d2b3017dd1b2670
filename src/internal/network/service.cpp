/*
 * Chooses the network backend from the operating-system release and returns it behind IService.
 * The release name picks the family, and for Ubuntu the major version decides further; anything
 * else ends in a logged error result.
 */
#include "internal/network/service.h"

#include "framework/utils/log/log.h"
#include "internal/network/common.h"
#include "internal/network/netplan/service.h"
#include "internal/network/networking/service.h"
#include "internal/network/nm/service.h"
#include "tools/os_release.h"

namespace internal::network {

using framework::errors::Error;
using framework::errors::Fail;

namespace {
// The line is written at panic level; the request fails, the process goes on.
std::unexpected<Error> Unsupported(std::string text) {
  // Logging comes first because the next statement moves the text away.
  framework::log::Write(framework::log::Level::Panic, text);
  return Fail(Error(std::move(text), std::string(kErrUnsupportedSystem)));
}

template <typename T>
framework::errors::Result<std::shared_ptr<IService>> Build(const Host& host) {
  // T::New yields a pointer to the concrete backend; this turns it into one to IService and passes
  // an error on unchanged.
  auto s = T::New(host);
  if (!s) return std::unexpected(s.error());
  return std::shared_ptr<IService>(*s);
}
}  // namespace

framework::errors::Result<std::shared_ptr<IService>> NewService(const Host& host) {
  auto release = tools::GetOSReleaseInfo(host.Path("/etc/os-release"));
  // Keeps the lower-cased first word: "Ubuntu Server" becomes "ubuntu". Without a space, find
  // gives npos and the whole name stays.
  std::string name = ToLower(release.name.substr(0, release.name.find(' ')));
  std::string backend;
  // The version plays no part for these two names.
  if (name == "kylin" || name == "anolis") {
    backend = "nm";
  } else if (name == "ubuntu") {
    // Cuts at the first dot, so "22.04" gives "22"; a version without a dot is compared whole.
    std::string major = release.version.substr(0, release.version.find('.'));
    if (major == "16") {
      backend = "networking";
    } else if (major == "22") {
      backend = "netplan";
    } else {
      return Unsupported(fmt::format("un support ubuntu version:{}", release.version));
    }
  } else {
    return Unsupported(fmt::format("un support system name:{} ver:{} name:{}", release.name, release.version, name));
  }
  framework::log::plain::Debugf("system name {}, system version: {}, use {}", name, release.version, backend);
  if (backend == "nm") return Build<nm::Service>(host);
  if (backend == "networking") return Build<networking::Service>(host);
  // Only "netplan" can be left here, since the unsupported cases have already returned.
  return Build<netplan::Service>(host);
}

}  // namespace internal::network
