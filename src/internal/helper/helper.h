#pragma once
// The business layer: one object, built once at start, shared by every
// service. It holds the cloud-drive client and a reference to the process's
// data-access object and keeps no other state (so it needs no lock).
//
//   auto helper = internal::helper::NewHelper(drive, *internal::dao::GetDao());
//   helper->Store().DeviceList(...);   // data-access operations directly
#include <memory>

#include "framework/middleware/background.h"
#include "internal/dao/dao.h"
#include "tools/netdisk/client.h"

namespace internal::helper {

using framework::errors::Result;
using framework::errors::Status;

class Helper {
 public:
  Helper(tools::netdisk::NetdiskClient drive, dao::Dao& store,
         framework::middleware::Spawner spawn = framework::middleware::StartDetached);

  // The data-access object, for the operations the layer offers unchanged.
  dao::Dao& Store() const { return store_; }
  const tools::netdisk::NetdiskClient& Drive() const { return drive_; }
  // How detached work (the refresh after a batch, an upload enqueue) is
  // started; tests run it inline or join it.
  const framework::middleware::Spawner& Spawn() const { return spawn_; }

  // ---- Devices ----

  // ---- Recordings, uploads, sessions, settings ----

 private:
  tools::netdisk::NetdiskClient drive_;
  dao::Dao& store_;
  framework::middleware::Spawner spawn_;
};

std::shared_ptr<Helper> NewHelper(tools::netdisk::NetdiskClient drive, dao::Dao& store);

}  // namespace internal::helper
