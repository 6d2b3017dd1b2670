#pragma once
// The pool of request sequence ids ("1".."N", handed out first in, first
// out) and the response queue of each request that holds one.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "framework/utils/errors/errors.h"
#include "messaging/mqtt/message.h"

namespace messaging::mqtt {

// Holds up to `capacity` responses of one request.
class ResponseQueue {
 public:
  explicit ResponseQueue(std::size_t capacity) : capacity_(capacity) {}
  // Never waits: false when full or closed.
  bool TryPush(ResMsg m);
  enum class Outcome { kGot, kClosed, kTimedOut };
  Outcome Wait(std::chrono::milliseconds timeout, ResMsg& out);
  void Close();

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ResMsg> items_;
  bool closed_ = false;
};

class SequencePool {
 public:
  SequencePool(std::size_t length, std::size_t response_capacity);

  struct Lease {
    std::string id;
    std::shared_ptr<ResponseQueue> queue;
  };
  // Takes the id at the head of the free queue; fails when none is free.
  framework::errors::Result<Lease> Take();
  // Gives the id back (to the tail) and closes its response queue.
  void Free(const std::string& id);

  enum class Handed { kDelivered, kNoRequest, kFull };
  // Hands a response to the request that holds the id, without waiting.
  Handed Hand(const std::string& id, ResMsg m);
  std::size_t Length() const { return length_; }
  std::size_t FreeCount() const;

 private:
  const std::size_t length_;
  const std::size_t response_capacity_;
  mutable std::shared_mutex mu_;
  std::deque<std::string> free_;
  std::map<std::string, std::shared_ptr<ResponseQueue>, std::less<>> waiting_;
};

}  // namespace messaging::mqtt
