// The business layer's options: their defaults and their one reading from
// the configuration.
#include "internal/helper/helper_options.h"

#include <utility>

#include "framework/config/config.h"

namespace internal::helper {

namespace rd = tools::recorddevice;

HelperOptions WithDefaults(HelperOptions options) {
  if (!options.spawn) options.spawn = framework::middleware::StartDetached;
  if (!options.clock) options.clock = framework::tools::DefaultClock();
  auto& devices = options.devices;
  if (!devices.sweep) {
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

HelperOptions HelperOptionsFromConfig(const framework::config::Store& store) {
  HelperOptions o;
  o.upload_path = store.GetString("project.uploadPath");
  o.devices.discovery = rd::DiscoveryOptionsFromConfig(store);
  o.devices.ftp_server = [&store] { return model::NewFTPConfig(store.GetSection("ftp_server")); };
  o.records.ftp = util::FTPPath(store.GetString("ftp.path"), store.GetString("ftp.requestPath"));
  o.records.backend = [&store] { return store.GetString("project.backend"); };
  return WithDefaults(std::move(o));
}

}  // namespace internal::helper
