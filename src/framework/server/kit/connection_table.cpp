/*
 * Counts open connections per client address and refuses one past the limit unless it is exempt;
 * above a total, each new one shuts down at most one idle connection. One mutex guards both maps,
 * and an entry stays until Close, even after its socket was shut down.
 */
#include "framework/server/kit/connection_table.h"

#include <sys/socket.h>

#include "framework/utils/log/log.h"

namespace framework::server::kit {

ConnectionTable::ConnectionTable(std::size_t per_address, std::size_t evict_above)
    : per_address_(per_address), evict_above_(evict_above) {}

std::optional<ConnectionTable::Id> ConnectionTable::Open(const std::string& address, int fd, bool exempt) {
  std::lock_guard lk(mu_);
  PerAddress& mine = by_address_[address];
  if (!exempt && per_address_ > 0 && mine.open >= per_address_) {
    if (!mine.warned) {
      mine.warned = true;
      log::Warnf("{} connections open from {}: its new connections are closed until one ends", mine.open, address);
    }
    return std::nullopt;
  }
  ++mine.open;
  const Id id = next_++;
  open_.emplace(id, Entry{address, fd, false, false});
  if (open_.size() > evict_above_) EvictOneIdle();
  return id;
}

// Runs with mu_ held; Close takes it too, so an entry found here has not been given up yet. An
// evicted entry still counts in open_ until Close, and its flag makes the next call pick another.
void ConnectionTable::EvictOneIdle() {
  for (auto& [id, e] : open_) {
    if (!e.idle || e.evicted) continue;
    // Its thread wakes up from waiting, reads the end and closes it.
    e.evicted = true;
    ::shutdown(e.fd, SHUT_RDWR);
    return;
  }
}

void ConnectionTable::SetIdle(Id id, bool idle) {
  std::lock_guard lk(mu_);
  if (auto it = open_.find(id); it != open_.end()) it->second.idle = idle;
}

void ConnectionTable::Close(Id id) {
  std::lock_guard lk(mu_);
  auto it = open_.find(id);
  if (it == open_.end()) return;
  auto a = by_address_.find(it->second.address);
  if (a != by_address_.end() && --a->second.open == 0) by_address_.erase(a);
  open_.erase(it);
}

}  // namespace framework::server::kit
