#include "internal/helper/device_options.h"

namespace internal::helper {

DeviceOptions WithDefaults(DeviceOptions options) {
  if (!options.sweep) {
    options.sweep = [](const tools::request::Context& ctx, const std::string& cidr) {
      return tools::recorddevice::GetMapper().AutoFind(ctx, cidr, tools::recorddevice::DiscoveryOptionsFromConfig());
    };
  }
  if (!options.now) options.now = [] { return std::chrono::system_clock::now(); };
  return options;
}

}  // namespace internal::helper
