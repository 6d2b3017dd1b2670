#include "internal/helper/helper.h"

#include <utility>

namespace internal::helper {

DeviceHelper::DeviceHelper(dao::Dao& store, framework::middleware::Spawner spawn, DeviceOptions devices,
                           std::shared_ptr<framework::tools::Clock> clock)
    : store_(store), spawn_(std::move(spawn)), devices_(WithDefaults(std::move(devices))), clock_(std::move(clock)) {}

RecordHelper::RecordHelper(tools::netdisk::NetdiskClient drive, dao::Dao& store, framework::middleware::Spawner spawn,
                           std::shared_ptr<framework::tools::Clock> clock)
    : drive_(std::move(drive)), store_(store), spawn_(std::move(spawn)), clock_(std::move(clock)) {}

Helper::Helper(tools::netdisk::NetdiskClient drive, dao::Dao& store, framework::middleware::Spawner spawn,
               DeviceOptions devices, std::shared_ptr<framework::tools::Clock> clock)
    : store_(store),
      spawn_(spawn),
      devices_(store, spawn, std::move(devices), clock),
      records_(std::move(drive), store, std::move(spawn), std::move(clock)) {}

std::shared_ptr<Helper> NewHelper(tools::netdisk::NetdiskClient drive, dao::Dao& store) {
  return std::make_shared<Helper>(std::move(drive), store);
}

}  // namespace internal::helper
