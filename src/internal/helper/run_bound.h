#pragma once
// A bound of runs in flight, shared by everyone who starts such runs: the
// device-status refresh of the 5-second schedule and the one that follows a
// batch control count against the same places, so neither can pile up
// refreshes behind silent devices.
#include <mutex>

namespace internal::helper {

inline constexpr int kMaxStatusRefreshes = 3;

class RunBound {
 public:
  explicit RunBound(int max_in_flight) : max_(max_in_flight) {}
  // Takes a place; false when every place is taken.
  bool TryEnter();
  // Gives a place back.
  void Leave();
  int InFlight() const;

 private:
  const int max_;
  mutable std::mutex mu_;
  int in_flight_ = 0;
};

}  // namespace internal::helper
