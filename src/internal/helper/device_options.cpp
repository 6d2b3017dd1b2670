/*
 * A caller's own sweep is kept; an empty one becomes the registry's AutoFind, with
 * DiscoveryOptionsFromConfig called anew at each sweep.
 */
#include "internal/helper/device_options.h"

namespace internal::helper {

DeviceOptions WithDefaults(DeviceOptions options) {
  if (!options.sweep) {
    options.sweep = [](const tools::request::Context& ctx, const std::string& cidr) {
      return tools::recorddevice::GetMapper().AutoFind(ctx, cidr, tools::recorddevice::DiscoveryOptionsFromConfig());
    };
  }
  return options;
}

}  // namespace internal::helper
