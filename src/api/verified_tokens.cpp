/*
 * Remembers tokens in a list ordered by last verification, with a hash map into it for lookup. One
 * mutex covers both, so they change together.
 */
#include "api/verified_tokens.h"

namespace api {

VerifiedTokens::VerifiedTokens(std::shared_ptr<framework::tools::Clock> clock, std::size_t capacity,
                               std::chrono::seconds ttl)
    : capacity_(capacity > 0 ? capacity : 1), ttl_(ttl), clock_(std::move(clock)) {}

void VerifiedTokens::Remember(std::string_view token) {
  if (token.empty()) return;
  const auto now = clock_->Now();
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(token); it != entries_.end()) {
    it->second.verified = now;
    // Splicing relinks the node without moving its string, so the stored iterator and the map key
    // viewing that text stay valid.
    order_.splice(order_.end(), order_, it->second.order);
    return;
  }
  if (entries_.size() >= capacity_) {
    // Erase the map entry first: its key views the string that pop_front destroys.
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.emplace_back(token);
  auto last = std::prev(order_.end());
  entries_.emplace(*last, Entry{now, last});
}

bool VerifiedTokens::Knows(std::string_view token) const {
  if (token.empty()) return false;
  const auto now = clock_->Now();
  std::lock_guard lock(mu_);
  auto it = entries_.find(token);
  return it != entries_.end() && now < it->second.verified + ttl_;
}

std::size_t VerifiedTokens::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace api
