#pragma once
// What the device half takes from outside the process besides the stores
// and the devices themselves; the defaults are today's with no settings.
#include <functional>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "internal/helper/run_bound.h"
#include "internal/model/ftp_config.h"
#include "tools/recorddevice/mapper.h"
#include "tools/request/context.h"

namespace internal::helper {

struct DeviceOptions {
  // Sweeps an address range (CIDR text) for devices. Empty: the registry's
  // discovery within `discovery`.
  std::function<framework::errors::Result<std::vector<tools::recorddevice::BasicInfo>>(const tools::request::Context&,
                                                                                       const std::string&)>
      sweep;
  // The bounds of the registry's discovery ("device.discoveryMinPrefix").
  tools::recorddevice::DiscoveryOptions discovery;
  // The FTP upload target pushed to devices ("ftp_server"). Asked at each
  // push: a host change rewrites its host in the file the configuration
  // watch re-reads. Empty: a target with every field empty.
  std::function<framework::errors::Result<model::FTPConfig>()> ftp_server;
  // Device-status refreshes in flight at once, the scheduled ones included.
  int max_status_refreshes = kMaxStatusRefreshes;
};

}  // namespace internal::helper
