/*
 * Builds the business layer in one pass: defaults are put into the options first, and both halves
 * are then constructed from that completed record and the same store.
 */
#include "internal/helper/helper.h"

#include <utility>

namespace internal::helper {

DeviceHelper::DeviceHelper(dao::Dao& store, const HelperOptions& options)
    : store_(store),
      spawn_(options.spawn),
      devices_(options.devices),
      upload_path_(options.upload_path),
      clock_(options.clock),
      status_refreshes_(std::make_shared<RunBound>(options.devices.max_status_refreshes)) {
  // Runs in the body, once all members above are set, so each construction starts with this
  // removal.
  RemoveStaleFirmware();
}

RecordHelper::RecordHelper(tools::netdisk::NetdiskClient drive, dao::Dao& store, const HelperOptions& options)
    : records_(options.records),
      upload_path_(options.upload_path),
      drive_(std::move(drive)),
      store_(store),
      spawn_(options.spawn),
      clock_(options.clock) {}

// The halves get options_, not the parameter, which has been moved from by then.
Helper::Helper(tools::netdisk::NetdiskClient drive, dao::Dao& store, HelperOptions options)
    : store_(store),
      options_(WithDefaults(std::move(options))),
      devices_(store, options_),
      records_(std::move(drive), store, options_) {}

std::shared_ptr<Helper> NewHelper(tools::netdisk::NetdiskClient drive, dao::Dao& store, HelperOptions options) {
  return std::make_shared<Helper>(std::move(drive), store, std::move(options));
}

}  // namespace internal::helper
