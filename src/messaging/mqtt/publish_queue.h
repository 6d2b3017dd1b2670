#pragma once
// The process-wide first-in-first-out queue of outgoing messages shared by
// every client's publisher.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "messaging/mqtt/message.h"

namespace messaging::mqtt {

struct QueuedMessage {
  Message msg;
  // Set by a request whose caller gave up waiting: the message is then
  // dropped instead of being published late.
  std::shared_ptr<const std::atomic<bool>> abandoned;
};

class PublishQueue {
 public:
  explicit PublishQueue(std::size_t capacity) : capacity_(capacity) {}

  // Appends unless full; m is moved from only when it was taken.
  bool TryPush(QueuedMessage& m);
  // Puts a message back at the head (a publish that found the connection
  // gone); may exceed the capacity by the messages in flight.
  void PushFront(QueuedMessage m);
  // Waits until a message is there or stop() is true; nullopt on stop.
  std::optional<QueuedMessage> WaitPop(const std::function<bool()>& stop);
  // Like WaitPop, but takes up to max messages at once into out (empty on
  // stop), so a busy publisher takes the lock once per batch.
  void WaitPopBatch(const std::function<bool()>& stop, std::size_t max, std::deque<QueuedMessage>& out);
  // Puts messages back at the head, keeping their order.
  void PushFrontAll(std::deque<QueuedMessage>& items);
  // Wakes every waiter so it looks at its stop condition again.
  void Wake();
  std::size_t Size() const;
  std::size_t Capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<QueuedMessage> items_;
};

}  // namespace messaging::mqtt
