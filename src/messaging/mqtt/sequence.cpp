/*
 * Matches responses to waiting requests through pooled ids. Take leases an id and registers its
 * queue, Hand pushes into that queue while the holder sits in Wait, and Free closes the queue and
 * recycles the id. A lease that is never freed shrinks the pool for good. Where both locks are
 * held, the pool's is taken before the queue's.
 */
#include "messaging/mqtt/sequence.h"

#include <string_view>

namespace messaging::mqtt {

bool ResponseQueue::TryPush(ResMsg m) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(m));
  }
  cv_.notify_all();
  return true;
}

ResponseQueue::Outcome ResponseQueue::Wait(std::chrono::milliseconds timeout, ResMsg& out) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); })) return Outcome::kTimedOut;
  // Items are checked before the closed flag, so a response that arrived before Close is still
  // delivered.
  if (!items_.empty()) {
    out = std::move(items_.front());
    items_.pop_front();
    return Outcome::kGot;
  }
  return Outcome::kClosed;
}

void ResponseQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

SequencePool::SequencePool(std::size_t length, std::size_t response_capacity)
    : length_(length), response_capacity_(response_capacity) {
  for (std::size_t i = 1; i <= length; ++i) free_.push_back(std::to_string(i));
}

framework::errors::Result<SequencePool::Lease> SequencePool::Take() {
  std::unique_lock lock(mu_);
  if (free_.empty()) return framework::errors::Fail("seq id has empty");
  Lease l{free_.front(), std::make_shared<ResponseQueue>(response_capacity_)};
  free_.pop_front();
  waiting_[l.id] = l.queue;
  return l;
}

void SequencePool::Free(const std::string& id) {
  std::shared_ptr<ResponseQueue> q;
  {
    std::unique_lock lock(mu_);
    auto it = waiting_.find(id);
    // A second Free of the same id ends here, so an id cannot enter the free list twice.
    if (it == waiting_.end()) return;
    q = std::move(it->second);
    waiting_.erase(it);
    free_.push_back(id);
  }
  q->Close();
}

SequencePool::Handed SequencePool::Hand(const std::string& id, ResMsg m) {
  // A shared lock is enough because the map is only read and the queue locks itself.
  std::shared_lock lock(mu_);
  auto it = waiting_.find(std::string_view(id));
  if (it == waiting_.end()) return Handed::kNoRequest;
  return it->second->TryPush(std::move(m)) ? Handed::kDelivered : Handed::kFull;
}

std::size_t SequencePool::FreeCount() const {
  std::shared_lock lock(mu_);
  return free_.size();
}

}  // namespace messaging::mqtt
