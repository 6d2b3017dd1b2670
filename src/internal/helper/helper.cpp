#include "internal/helper/helper.h"

#include <utility>

namespace internal::helper {

Helper::Helper(tools::netdisk::NetdiskClient drive, dao::Dao& store, framework::middleware::Spawner spawn,
               DeviceOptions devices)
    : drive_(std::move(drive)), store_(store), spawn_(std::move(spawn)), devices_(WithDefaults(std::move(devices))) {}

std::shared_ptr<Helper> NewHelper(tools::netdisk::NetdiskClient drive, dao::Dao& store) {
  return std::make_shared<Helper>(std::move(drive), store);
}

}  // namespace internal::helper
