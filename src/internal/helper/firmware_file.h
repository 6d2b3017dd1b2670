#pragma once
// The firmware files that updates keep while they send them.
#include <string>

namespace internal::helper {

// Removes a firmware file once its update is over; a failure is only
// logged.
void RemoveFirmwareFile(const std::string& path);

}  // namespace internal::helper
