#include "framework/server/kit/admission.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace framework::server::kit {

namespace {

// How many slices a caller's requests may be set back at most.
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
  Caller& mine = Arrive(caller);
  pass.caller_ = &mine;
  if (line_.empty() && busy_.size() < places_) {
    Hold(pass);
    return;
  }
  Waiter me(&pass, Clock::now() + mine.used, ++arrivals_);
  line_.insert(&me);
  if (watcher_ == nullptr) watcher_ = &me;
  while (!me.granted) {
    if (watcher_ != &me) {
      me.cv.wait(lock);
      continue;
    }
    // Watching for the line: the oldest holder's place goes to the first in
    // line once it has run past its slice.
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
    }
    GrantFirst();
  }
  if (watcher_ == &me) HandOnWatch();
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
    if (!line_.empty()) GrantFirst();
  }
  Depart(caller);
}

void Admission::Hold(Pass& pass) {
  pass.since_ = Clock::now();
  pass.at_ = busy_.insert(busy_.end(), &pass);
  pass.counted_ = true;
}

void Admission::Charge(Caller& caller, Clock::duration held) { caller.used = std::min(caller.used + held, lead_); }

// The first in line takes the place just freed; it wakes alone.
void Admission::GrantFirst() {
  Waiter* first = *line_.begin();
  line_.erase(line_.begin());
  Hold(*first->pass);
  first->granted = true;
  first->cv.notify_one();
}

// The watch goes to the last in line, the one that stays longest: a
// request's turn then wakes only its own thread, and the watch changes hands
// about once per pass of the whole line.
void Admission::HandOnWatch() {
  watcher_ = line_.empty() ? nullptr : *line_.rbegin();
  if (watcher_ != nullptr) watcher_->cv.notify_one();
}

// A new account starts at nothing: a caller with one request at a time is
// never set back.
Admission::Caller& Admission::Arrive(std::string_view key) {
  const std::uint64_t hash = std::hash<std::string_view>{}(key);
  Caller& caller = callers_[hash];
  caller.key = hash;
  ++caller.inside;
  return caller;
}

void Admission::Depart(Caller& caller) {
  if (--caller.inside == 0) callers_.erase(caller.key);
}

std::size_t Admission::Busy() const {
  std::lock_guard lock(mu_);
  return busy_.size();
}

std::size_t Admission::Waiting() const {
  std::lock_guard lock(mu_);
  return line_.size();
}

std::size_t Admission::Callers() const {
  std::lock_guard lock(mu_);
  return callers_.size();
}

}  // namespace framework::server::kit
