#pragma once
// The one record the business layer is built from: everything it takes from
// the configuration, and how it starts detached work and tells the time.
// The entry builds it once from the loaded configuration; tests fill it in.
//
//   auto options = cmd::settings::HelperOptionsFrom(store);   // the entry
//   auto helper = internal::helper::NewHelper(drive, store, std::move(options));
#include <memory>
#include <string>

#include "framework/middleware/background.h"
#include "framework/tools/clock.h"
#include "internal/helper/device_options.h"
#include "internal/helper/record_options.h"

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

}  // namespace internal::helper
