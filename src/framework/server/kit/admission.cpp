#include "framework/server/kit/admission.h"

#include <algorithm>
#include <thread>

namespace framework::server::kit {

std::size_t DefaultBusyHandlers() {
  return std::max<std::size_t>(4, std::size_t{2} * std::thread::hardware_concurrency());
}

void Admission::Enter(Pass& pass) {
  if (places_ == 0) return;
  std::unique_lock lock(mu_);
  if (queue_.empty() && busy_.size() < places_) {
    Hold(pass);
    return;
  }
  Waiter me(&pass);
  queue_.push_back(&me);
  for (;;) {
    if (me.granted) return;
    if (queue_.front() != &me) {
      me.cv.wait(lock);
      continue;
    }
    // First in line: take a free place, or the place of the oldest holder
    // once it has run past its slice.
    const bool room = busy_.size() < places_;
    if (!room) {
      const auto deadline = busy_.front()->since_ + slice_;
      if (Clock::now() < deadline) {
        me.cv.wait_until(lock, deadline);
        continue;
      }
      busy_.front()->counted_ = false;
      busy_.pop_front();
    }
    queue_.pop_front();
    Hold(pass);
    WakeFirst();
    return;
  }
}

void Admission::Leave(Pass& pass) {
  if (places_ == 0) return;
  std::lock_guard lock(mu_);
  if (!pass.counted_) return;  // its place went to another after its slice
  busy_.erase(pass.at_);
  pass.counted_ = false;
  if (queue_.empty()) return;
  Waiter* next = queue_.front();
  queue_.pop_front();
  Hold(*next->pass);
  next->granted = true;
  next->cv.notify_one();
  WakeFirst();
}

void Admission::Hold(Pass& pass) {
  pass.since_ = Clock::now();
  pass.at_ = busy_.insert(busy_.end(), &pass);
  pass.counted_ = true;
}

// The new first in line starts watching the oldest holder's slice.
void Admission::WakeFirst() {
  if (!queue_.empty()) queue_.front()->cv.notify_one();
}

std::size_t Admission::Busy() const {
  std::lock_guard lock(mu_);
  return busy_.size();
}

std::size_t Admission::Waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace framework::server::kit
