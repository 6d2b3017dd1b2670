#include "framework/server/kit/admission.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace framework::server::kit {

namespace {

// Idle callers ahead of the line are remembered up to this many; past it an
// idle caller is forgotten as its last request leaves, so a stream of new
// names (made-up tokens) cannot grow the table.
constexpr std::size_t kMaxCallers = 4096;
// How many slices one caller may run ahead of the least served in line.
constexpr int kLeadSlices = 4;

}  // namespace

std::size_t DefaultBusyHandlers() {
  return std::max<std::size_t>(4, std::size_t{2} * std::thread::hardware_concurrency());
}

Admission::Admission(std::size_t places, Clock::duration slice)
    : places_(places), slice_(slice), lead_(slice * kLeadSlices) {}

void Admission::Enter(Pass& pass, std::string_view caller) {
  if (places_ == 0) return;
  std::unique_lock lock(mu_);
  pass.caller_ = &Arrive(caller);
  if (line_.empty() && busy_.size() < places_) {
    Hold(pass);
    return;
  }
  Waiter me(&pass, ++arrivals_);
  Queue(*pass.caller_, me);
  for (;;) {
    if (me.granted) return;
    if (Next() != &me) {
      me.cv.wait(lock);
      continue;
    }
    // Next in line: take a free place, or the place of the oldest holder
    // once it has run past its slice.
    if (busy_.size() >= places_) {
      Pass& oldest = *busy_.front();
      const auto now = Clock::now();
      if (now < oldest.since_ + slice_) {
        me.cv.wait_until(lock, oldest.since_ + slice_);
        continue;
      }
      busy_.pop_front();
      oldest.counted_ = false;
      Charge(*oldest.caller_, now - oldest.since_);
      // The charge may have moved another caller ahead.
      if (Next() != &me) WakeNext();
      continue;
    }
    PopNext();
    Hold(pass);
    WakeNext();
    return;
  }
}

void Admission::Leave(Pass& pass) {
  if (places_ == 0) return;
  std::lock_guard lock(mu_);
  Caller& caller = *pass.caller_;
  // Not counted: its place went to another after its slice.
  if (pass.counted_) {
    busy_.erase(pass.at_);
    pass.counted_ = false;
    Charge(caller, Clock::now() - pass.since_);
    if (Waiter* next = PopNext(); next != nullptr) {
      Hold(*next->pass);
      next->granted = true;
      next->cv.notify_one();
      WakeNext();
    }
  }
  Depart(caller);
}

void Admission::Hold(Pass& pass) {
  pass.since_ = Clock::now();
  pass.at_ = busy_.insert(busy_.end(), &pass);
  pass.counted_ = true;
}

void Admission::Charge(Caller& caller, Clock::duration held) {
  const bool in_line = !caller.waiting.empty();
  if (in_line) line_.erase(Turn{caller.used, caller.waiting.front()->arrival, &caller});
  caller.used = std::max(caller.used, std::min(caller.used + held, floor_ + lead_));
  if (in_line) line_.insert(Turn{caller.used, caller.waiting.front()->arrival, &caller});
}

void Admission::Queue(Caller& caller, Waiter& waiter) {
  if (caller.waiting.empty()) line_.insert(Turn{caller.used, waiter.arrival, &caller});
  caller.waiting.push_back(&waiter);
  ++waiting_;
}

Admission::Waiter* Admission::Next() const { return line_.empty() ? nullptr : line_.begin()->caller->waiting.front(); }

// Takes the next waiter out of the line; the least served caller's time
// becomes the floor newcomers start from.
Admission::Waiter* Admission::PopNext() {
  if (line_.empty()) return nullptr;
  Caller& caller = *line_.begin()->caller;
  line_.erase(line_.begin());
  Waiter* waiter = caller.waiting.front();
  caller.waiting.pop_front();
  --waiting_;
  floor_ = std::max(floor_, caller.used);
  if (!caller.waiting.empty()) line_.insert(Turn{caller.used, caller.waiting.front()->arrival, &caller});
  return waiter;
}

// The new next in line starts watching the oldest holder's slice.
void Admission::WakeNext() {
  if (Waiter* next = Next(); next != nullptr) next->cv.notify_one();
}

Admission::Caller& Admission::Arrive(std::string_view key) {
  const std::uint64_t hash = std::hash<std::string_view>{}(key);
  Caller& caller = callers_[hash];
  caller.key = hash;
  // Back after a pause: level with the line, whatever it had before.
  if (caller.inside == 0) caller.used = std::max(caller.used, floor_);
  ++caller.inside;
  return caller;
}

void Admission::Depart(Caller& caller) {
  if (--caller.inside > 0) return;
  if (caller.used <= floor_ || callers_.size() > kMaxCallers) callers_.erase(caller.key);
}

std::size_t Admission::Busy() const {
  std::lock_guard lock(mu_);
  return busy_.size();
}

std::size_t Admission::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

std::size_t Admission::Callers() const {
  std::lock_guard lock(mu_);
  return callers_.size();
}

}  // namespace framework::server::kit
