#pragma once
// A bound of runs in flight, shared by everyone who starts such runs: the
// device-status refresh of the 5-second schedule and the one that follows a
// batch control count against the same places, so neither can pile up
// refreshes behind silent devices.
#include <memory>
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

// A place taken from a RunBound, given back when it goes: when the run
// ends, throws, or is dropped without running.
class HeldPlace {
 public:
  explicit HeldPlace(std::shared_ptr<RunBound> bound) : bound_(std::move(bound)) {}
  ~HeldPlace() { bound_->Leave(); }
  HeldPlace(const HeldPlace&) = delete;
  HeldPlace& operator=(const HeldPlace&) = delete;

 private:
  std::shared_ptr<RunBound> bound_;
};

// Takes a place of `bound` for a run that copies it along; null when every
// place is taken.
std::shared_ptr<HeldPlace> TakePlace(const std::shared_ptr<RunBound>& bound);

}  // namespace internal::helper
