/*
 * Each address gets a window that opens at its first use and restarts at the first use after it
 * has ended; one mutex guards the table.
 */
#include "api/address_rate.h"

namespace api {

AddressRate::AddressRate(std::chrono::seconds window, std::shared_ptr<framework::tools::Clock> clock,
                         std::size_t max_addresses)
    : window_(window), max_addresses_(max_addresses), clock_(std::move(clock)) {}

// Takes no lock itself, so the caller must hold mu_.
void AddressRate::DropEnded(framework::tools::TimePoint now) {
  std::erase_if(windows_, [&](const auto& kv) { return kv.second.start + window_ <= now; });
}

bool AddressRate::Allow(std::string_view address, std::size_t per_window) {
  const auto now = clock_->Now();
  std::lock_guard lock(mu_);
  auto it = windows_.find(std::string(address));
  if (it == windows_.end()) {
    if (windows_.size() >= max_addresses_) {
      // This full scan waits until the table is full, so Addresses() may count windows already
      // ended.
      DropEnded(now);
      if (windows_.size() >= max_addresses_) return false;
    }
    it = windows_.emplace(std::string(address), Window{now, 0}).first;
  } else if (it->second.start + window_ <= now) {
    it->second = Window{now, 0};
  }
  // With per_window 3, a fourth use is refused and used stays 3.
  if (it->second.used >= per_window) return false;
  ++it->second.used;
  return true;
}

std::size_t AddressRate::Addresses() const {
  std::lock_guard lock(mu_);
  return windows_.size();
}

}  // namespace api
