#pragma once
// The description files the watcher has to deal with, one record per path:
// those in their size-stable wait or being ingested, and those whose ingest
// failed and that wait for their next try (after a delay that doubles with
// each try, up to an hour; after the last try, until their size changes).
//
//   PendingQueue queue(10s, framework::tools::DefaultClock());
//   if (queue.Enter(rel, Origin::kEvent)) ...          // its wait begins
//   if (queue.Settled(rel, size)) Ingest(rel);         // one size reading
//   if (auto delay = queue.Failed(rel, why, size)) RetryAfter(*delay);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/tools/clock.h"

namespace internal::watcher {

// How a description file came: one a live event names is ingested as it
// is; one a walk found (or a retry brings back) is first looked up in the
// catalogue, which a live event may have filled meanwhile.
enum class Origin { kEvent, kFound };

// The size-stable rule: sizes are read in pairs one wait apart, and a pair
// that agrees ends the wait; a pair that differs starts a new pair.
class SizeSettle {
 public:
  // Takes one reading: true when it ends a pair that agrees.
  bool Stable(std::int64_t size);
  // Whether the next reading is the second of its pair.
  bool Second() const { return first_.has_value(); }

 private:
  std::optional<std::int64_t> first_;
};

// What the queue keeps of one description file (its path is the key).
struct PendingIngest {
  std::string why;              // the last failure; empty before one
  std::int64_t last_size = -1;  // the size it had then (-1: unknown)
  int tries = 0;                // failed tries at that size
};

class PendingQueue {
 public:
  // Tries at one size before the file waits for a change.
  static constexpr int kMostTries = 8;
  static constexpr std::chrono::milliseconds kLongestRetry = std::chrono::hours(1);

  PendingQueue(std::chrono::milliseconds first_retry, std::shared_ptr<framework::tools::Clock> clock);

  // The path's size-stable wait begins; false when it is already waiting or
  // being ingested.
  bool Enter(const std::string& path, Origin origin);
  // One size reading of a path in its wait: true when it holds still (or
  // when nothing waits for it).
  bool Settled(const std::string& path, std::int64_t size);
  // Whether the path's next reading is the second of its pair.
  bool SecondReading(const std::string& path) const;
  Origin OriginOf(const std::string& path) const;

  // Each of these ends the path's wait or ingest.
  // Ended without an outcome: what is known of its failures stays.
  void Release(const std::string& path);
  // The file is gone, or stored: nothing is left to try.
  void Forget(const std::string& path);
  // Nothing to store by its content: left alone until its size changes.
  void Park(const std::string& path, const std::string& why, std::int64_t size);
  // A failed ingest of the file at `size` bytes: the wait before its next
  // try, or none after the last one. Another size starts its tries again.
  std::optional<std::chrono::milliseconds> Failed(const std::string& path, const std::string& why, std::int64_t size);

  // Whether a walk leaves the path alone: its retry is still to come, or
  // after the last try its size is unchanged (`size` is read only then).
  bool Waiting(const std::string& path, const std::function<std::optional<std::int64_t>()>& size) const;
  std::optional<PendingIngest> Find(const std::string& path) const;
  std::size_t Size() const;

 private:
  struct Entry {
    PendingIngest record;
    Origin origin = Origin::kEvent;
    bool active = false;  // in its wait or being ingested
    SizeSettle settle;
    framework::tools::TimePoint next;  // not tried again before
  };
  // Ends an entry's activity; one that failed never is forgotten.
  void EndLocked(std::map<std::string, Entry>::iterator it);

  const std::chrono::milliseconds first_retry_;
  const std::shared_ptr<framework::tools::Clock> clock_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

// Gives a path's turn in the queue back when it goes, a throw included,
// unless it was handed on to a next step (queued, or ended by an outcome).
class PendingTurn {
 public:
  PendingTurn(PendingQueue& queue, const std::string& path) : queue_(queue), path_(path) {}
  ~PendingTurn() {
    if (!handed_on_) queue_.Release(path_);
  }
  PendingTurn(const PendingTurn&) = delete;
  PendingTurn& operator=(const PendingTurn&) = delete;
  void HandedOn() { handed_on_ = true; }

 private:
  PendingQueue& queue_;
  const std::string& path_;
  bool handed_on_ = false;
};

}  // namespace internal::watcher
