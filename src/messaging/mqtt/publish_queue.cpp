/*
 * Guards one deque with a mutex and a condition variable: publishers sleep in the wait methods,
 * take from the head, and hand back at the head what they could not send. Notifications are sent
 * after the lock is released.
 */
#include "messaging/mqtt/publish_queue.h"

namespace messaging::mqtt {

bool PublishQueue::TryPush(QueuedMessage& m) {
  {
    std::lock_guard lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(m));
  }
  cv_.notify_all();
  return true;
}

void PublishQueue::PushFront(QueuedMessage m) {
  {
    std::lock_guard lock(mu_);
    items_.push_front(std::move(m));
  }
  cv_.notify_all();
}

std::optional<QueuedMessage> PublishQueue::WaitPop(const std::function<bool()>& stop) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stop() || !items_.empty(); });
  // Stop wins over waiting messages, which stay queued.
  if (stop()) return std::nullopt;
  QueuedMessage m = std::move(items_.front());
  items_.pop_front();
  return m;
}

void PublishQueue::WaitPopBatch(const std::function<bool()>& stop, std::size_t max, std::deque<QueuedMessage>& out) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stop() || !items_.empty(); });
  if (stop()) return;
  while (!items_.empty() && out.size() < max) {
    out.push_back(std::move(items_.front()));
    items_.pop_front();
  }
}

void PublishQueue::PushFrontAll(std::deque<QueuedMessage>& items) {
  if (items.empty()) return;
  {
    std::lock_guard lock(mu_);
    // Walking backwards keeps the order: returning a, b ahead of c pushes b, then a, giving a, b,
    // c.
    for (auto it = items.rbegin(); it != items.rend(); ++it) items_.push_front(std::move(*it));
  }
  items.clear();
  cv_.notify_all();
}

// Passing through the mutex means a waiter that just saw stop() false is already asleep when
// notified, so the wake-up is not lost.
void PublishQueue::Wake() {
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

std::size_t PublishQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace messaging::mqtt
