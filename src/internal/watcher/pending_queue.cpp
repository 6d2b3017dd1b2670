/*
 * Keeps a single map of entries under one mutex, where an entry's active flag marks a path in its
 * turn and its record carries failures on to later turns. Enter raises the flag, Settled takes the
 * size readings, and Release, Forget, Park or Failed lowers the flag or drops the entry. Nothing
 * here sleeps or schedules: the caller has to act on the delay Failed returns.
 */
#include "internal/watcher/pending_queue.h"

#include <algorithm>
#include <utility>

namespace internal::watcher {

// Readings 100, 200, 200, 200 give false, false, false, true: the 200 that broke the first pair is
// not reused as the start of the next.
bool SizeSettle::Stable(std::int64_t size) {
  if (!first_) {
    first_ = size;
    return false;
  }
  const bool agree = *first_ == size;
  first_.reset();
  return agree;
}

PendingQueue::PendingQueue(std::chrono::milliseconds first_retry, std::shared_ptr<framework::tools::Clock> clock)
    : first_retry_(first_retry), clock_(std::move(clock)) {}

bool PendingQueue::Enter(const std::string& path, Origin origin) {
  std::lock_guard lock(mu_);
  auto [it, added] = entries_.try_emplace(path);
  Entry& e = it->second;
  // A refused call leaves the running turn's origin and readings untouched.
  if (!added && e.active) return false;
  e.active = true;
  e.origin = origin;
  e.settle = {};
  return true;
}

bool PendingQueue::Settled(const std::string& path, std::int64_t size) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  // Without a record nothing waits for it: taken as it is, never read for
  // ever.
  return it == entries_.end() || it->second.settle.Stable(size);
}

bool PendingQueue::SecondReading(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  return it != entries_.end() && it->second.settle.Second();
}

Origin PendingQueue::OriginOf(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  return it == entries_.end() ? Origin::kEvent : it->second.origin;
}

void PendingQueue::EndLocked(std::map<std::string, Entry>::iterator it) {
  it->second.active = false;
  // Erasing invalidates the iterator, so callers must not use it afterwards.
  if (it->second.record.tries == 0) entries_.erase(it);
}

void PendingQueue::Release(const std::string& path) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(path); it != entries_.end()) EndLocked(it);
}

void PendingQueue::Forget(const std::string& path) {
  std::lock_guard lock(mu_);
  entries_.erase(path);
}

void PendingQueue::Park(const std::string& path, const std::string& why, std::int64_t size) {
  std::lock_guard lock(mu_);
  Entry& e = entries_[path];
  // A count above kMostTries makes Waiting compare sizes instead of retry times.
  e.record = {why, size, kMostTries + 1};
  e.active = false;
}

std::optional<std::chrono::milliseconds> PendingQueue::Failed(const std::string& path, const std::string& why,
                                                              std::int64_t size) {
  std::lock_guard lock(mu_);
  Entry& e = entries_[path];
  PendingIngest& r = e.record;
  if (r.tries > 0 && r.last_size != size) r.tries = 0;  // another content: its tries start again
  r.why = why;
  r.last_size = size;
  const int tries = ++r.tries;
  e.active = false;
  std::chrono::milliseconds delay = first_retry_;
  // With a first delay of one minute, the third failure waits 4 minutes; the seventh reaches 64
  // and is cut to 60.
  for (int i = 1; i < tries && delay < kLongestRetry; ++i) delay *= 2;
  delay = std::min(delay, kLongestRetry);
  e.next = clock_->Now() + delay;
  if (tries > kMostTries) return std::nullopt;
  return delay;
}

bool PendingQueue::Waiting(const std::string& path, const std::function<std::optional<std::int64_t>()>& size) const {
  std::int64_t last_size = 0;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end() || it->second.record.tries == 0) return false;
    if (it->second.record.tries <= kMostTries) return clock_->Now() < it->second.next;
    last_size = it->second.record.last_size;
  }
  // The size is read with the lock released, so a slow file system does not hold up other paths;
  // hence last_size is copied out first.
  const auto now_size = size();
  return now_size && *now_size == last_size;
}

std::optional<PendingIngest> PendingQueue::Find(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->second.record;
}

std::size_t PendingQueue::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace internal::watcher
