#pragma once
// The one record the business layer is built from: everything it takes from
// the configuration, and how it starts detached work and tells the time.
// The entry builds it once from the loaded configuration; tests fill it in.
//
//   auto options = internal::helper::HelperOptionsFromConfig(framework::config::Default());
//   auto helper = internal::helper::NewHelper(drive, store, std::move(options));
#include <memory>
#include <string>

#include "framework/middleware/background.h"
#include "framework/tools/clock.h"
#include "internal/helper/device_options.h"
#include "internal/helper/record_options.h"

namespace framework::config {
class Store;
}  // namespace framework::config

namespace internal::helper {

struct HelperOptions {
  // How detached work (the refresh after a batch, an upload enqueue) is
  // started; tests run it inline or keep it. Empty: StartDetached.
  framework::middleware::Spawner spawn = framework::middleware::StartDetached;
  // The time of every operation (sessions, dates of uploads and firmware
  // folders, the settings' current time). Null: the system clock.
  std::shared_ptr<framework::tools::Clock> clock = framework::tools::DefaultClock();
  // The folder of uploaded logos and firmware, each under a dated folder
  // ("project.uploadPath"); the web API serves "/upload/" from it.
  std::string upload_path;
  DeviceOptions devices;
  RecordOptions records;
};

// The options with every empty member set to its default.
HelperOptions WithDefaults(HelperOptions options);

// The options the store's settings give. The settings a host change rewrites
// ("project.backend", "ftp_server") are read from the store at each use, so
// it must outlive the business layer; the rest are read here, once.
HelperOptions HelperOptionsFromConfig(const framework::config::Store& store);

}  // namespace internal::helper
