#pragma once
// What the device operations take from outside the process besides the
// stores and the devices themselves, injectable for tests.
#include <functional>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/recorddevice/mapper.h"
#include "tools/request/context.h"

namespace internal::helper {

struct DeviceOptions {
  // Sweeps an address range (CIDR text) for devices. Empty: the registry's
  // discovery with the configured bounds.
  std::function<framework::errors::Result<std::vector<tools::recorddevice::BasicInfo>>(const tools::request::Context&,
                                                                                       const std::string&)>
      sweep;
};

// The options with every empty member set to its default.
DeviceOptions WithDefaults(DeviceOptions options);

}  // namespace internal::helper
