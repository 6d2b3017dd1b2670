/*
 * Keeps login entries by token under a mutex, with an atomic count that can be read without it. A
 * sweep collects stale tokens, then removes them through del(), which takes the lock itself.
 */
#include "framework/middleware/auth/login_table.h"

#include <thread>
#include <vector>

namespace framework::middleware::auth {

void loginUsers::Put(loginData data) {
  std::lock_guard lock(mutex_);
  std::string token = data.token;
  auto [it, added] = tokens.insert_or_assign(std::move(token), std::move(data));
  // Replacing an existing token leaves the count as it was.
  if (added) number.fetch_add(1);
}

std::pair<std::string, bool> loginUsers::del(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto it = tokens.find(token);
  if (it == tokens.end()) return {std::string(), false};
  std::string key = std::move(it->second.key);
  tokens.erase(it);
  number.fetch_sub(1);
  return {std::move(key), true};
}

void loginUsers::Sweep() {
  const std::int64_t now = UnixSeconds(clock_->Now());
  std::vector<std::string> stale;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, entry] : tokens) {
      // With expire 100, the entry stays at second 100 and goes at 101.
      if (entry.expire < now) stale.push_back(token);
    }
  }
  for (const auto& token : stale) del(token);
}

errors::Status loginUsers::clean(std::chrono::milliseconds interval, const Spawner& spawn) {
  return spawn([self = weak_from_this(), interval] {
    for (;;) {
      std::this_thread::sleep_for(interval);
      // The strong reference lasts for one sweep, so the sleeping thread does not keep the table
      // alive.
      auto table = self.lock();
      if (!table) return;
      table->Sweep();
    }
  });
}

}  // namespace framework::middleware::auth
