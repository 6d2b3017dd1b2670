/*
 * Keeps one answer per key in a map beside a queue of entries in stored order, both under one
 * mutex. Set adds to both and may start Collect on another thread, while Take removes only the
 * answer and leaves its queue entry to age out. A serial number ties each queue entry to the
 * answer it was stored with, so dropping an old entry spares a newer answer for the same key.
 */
#include "framework/middleware/verify_code/answer_store.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>

#include "framework/utils/log/log.h"

namespace framework::middleware::verify_code {

struct AnswerStore::State {
  struct KeyHash {
    using is_transparent = void;
    // Hashing a view, with the transparent marker, lets find take a string_view without building a
    // string.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Answer {
    std::string digits;
    std::uint64_t serial;  // tells a re-stored key from the entry being collected
  };
  struct Entry {
    std::chrono::system_clock::time_point stored;
    std::string key;
    std::uint64_t serial;
  };

  std::size_t collectNum;
  std::size_t maxEntries;
  std::chrono::system_clock::duration expiration;
  Clock clock;

  mutable std::mutex mutex;
  std::unordered_map<std::string, Answer, KeyHash, std::equal_to<>> answers;
  std::deque<Entry> order;
  std::uint64_t nextSerial = 0;
  bool collecting = false;

  // Under the lock: the oldest entry and its answer go.
  void DropOldest() {
    const Entry& e = order.front();
    // If a key is stored with serial 0 and again with serial 5, dropping entry 0 finds 5 in the
    // map and leaves the newer answer.
    if (auto it = answers.find(e.key); it != answers.end() && it->second.serial == e.serial) answers.erase(it);
    order.pop_front();
  }

  // Stops at the first entry not past expiration: with 10 minutes, one stored at 12:00 stays at
  // exactly 12:10 and goes just after.
  void Collect() {
    const auto now = clock->Now();
    std::lock_guard lock(mutex);
    collecting = false;
    while (!order.empty() && order.front().stored + expiration < now) DropOldest();
  }
};

AnswerStore::AnswerStore(StoreOptions options) : state_(std::make_shared<State>()), spawn_(std::move(options.spawn)) {
  state_->collectNum = options.collectNum;
  // At least 1: with 0, the loop in Set would call DropOldest on an empty queue.
  state_->maxEntries = std::max<std::size_t>(1, options.maxEntries);
  state_->expiration = options.expiration;
  state_->clock = std::move(options.clock);
}

errors::Status AnswerStore::Set(std::string key, std::string digits) {
  bool startCollection = false;
  try {
    const auto now = state_->clock->Now();
    std::lock_guard lock(state_->mutex);
    const std::uint64_t serial = state_->nextSerial++;
    while (state_->order.size() >= state_->maxEntries) state_->DropOldest();
    // Copies key, since the map insert below moves it. The entry is taken back if that insert
    // throws, so queue and map stay in step.
    state_->order.push_back({now, key, serial});
    try {
      state_->answers.insert_or_assign(std::move(key), State::Answer{std::move(digits), serial});
    } catch (...) {
      state_->order.pop_back();
      throw;
    }
    if (state_->order.size() > state_->collectNum && !state_->collecting) {
      state_->collecting = true;
      startCollection = true;
    }
  } catch (const std::bad_alloc&) {
    return errors::Fail("store answer failed: out of memory");
  }
  // Started with the mutex released, because a spawner that ran Collect directly would otherwise
  // deadlock on it.
  if (startCollection) {
    // The thread holds its own reference, so the store may go first.
    errors::Status st;
    try {
      st = spawn_([state = state_] { state->Collect(); });
    } catch (const std::bad_alloc&) {
      st = errors::Fail("out of memory");
    }
    if (!st) {
      {
        std::lock_guard lock(state_->mutex);
        state_->collecting = false;
      }
      log::Errorf("[VERIFY_CODE] collect answers failed, {}", st.error());
    }
  }
  return {};
}

std::optional<std::string> AnswerStore::Take(std::string_view key) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->answers.find(key);
  if (it == state_->answers.end()) return std::nullopt;
  std::string digits = std::move(it->second.digits);
  state_->answers.erase(it);
  return digits;
}

std::optional<std::string> AnswerStore::Peek(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->answers.find(key);
  if (it == state_->answers.end()) return std::nullopt;
  return it->second.digits;
}

std::size_t AnswerStore::MaxEntries() const { return state_->maxEntries; }

std::size_t AnswerStore::Answers() const {
  std::lock_guard lock(state_->mutex);
  return state_->answers.size();
}

std::size_t AnswerStore::Entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->order.size();
}

void AnswerStore::Collect() { state_->Collect(); }

}  // namespace framework::middleware::verify_code
