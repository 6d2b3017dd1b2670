#pragma once
// Discovery helpers: the host addresses of a range and the probe of one.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/recorddevice/mapper.h"

namespace tools::recorddevice {

// The host addresses of an IPv4 range in prefix notation, as dotted texts in
// ascending order, without the network and the all-ones address (a /24
// gives 254, a /31 or /32 none). Ranges shorter than /min_prefix and
// anything but IPv4 are refused, so one sweep stays bounded.
Result<std::vector<std::string>> GetIPs(std::string_view cidr, int min_prefix);

// Logs in to the address with the default login and asks its version; the
// device's identity when both succeed.
std::optional<BasicInfo> CheckIP(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace tools::recorddevice
