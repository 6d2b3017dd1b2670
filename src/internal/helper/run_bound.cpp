/*
 * Counts runs against a fixed maximum under one mutex; a started run holds its place through a
 * shared HeldPlace, and the last copy to go calls Leave.
 */
#include "internal/helper/run_bound.h"

namespace internal::helper {

bool RunBound::TryEnter() {
  std::lock_guard lock(mu_);
  if (in_flight_ >= max_) return false;
  ++in_flight_;
  return true;
}

void RunBound::Leave() {
  std::lock_guard lock(mu_);
  if (in_flight_ > 0) --in_flight_;
}

int RunBound::InFlight() const {
  std::lock_guard lock(mu_);
  return in_flight_;
}

std::shared_ptr<HeldPlace> TakePlace(const std::shared_ptr<RunBound>& bound) {
  if (!bound->TryEnter()) return nullptr;
  return std::make_shared<HeldPlace>(bound);
}

}  // namespace internal::helper
