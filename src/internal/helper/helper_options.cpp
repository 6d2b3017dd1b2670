// The business layer's options: their defaults.
#include "internal/helper/helper_options.h"

#include <utility>

namespace internal::helper {

namespace rd = tools::recorddevice;

HelperOptions WithDefaults(HelperOptions options) {
  // Needed although the struct has defaults: a caller can still set a member to empty.
  if (!options.spawn) options.spawn = framework::middleware::StartDetached;
  if (!options.clock) options.clock = framework::tools::DefaultClock();
  auto& devices = options.devices;
  if (!devices.sweep) {
    // The bounds are copied into the closure, so later changes to discovery do not reach it.
    devices.sweep = [bounds = devices.discovery](const tools::request::Context& ctx, const std::string& cidr) {
      return rd::GetMapper().AutoFind(ctx, cidr, bounds);
    };
  }
  if (!devices.ftp_server) {
    devices.ftp_server = []() -> framework::errors::Result<model::FTPConfig> { return model::FTPConfig{}; };
  }
  if (!options.records.backend) options.records.backend = [] { return std::string(); };
  return options;
}

}  // namespace internal::helper
