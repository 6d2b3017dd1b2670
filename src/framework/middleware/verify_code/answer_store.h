#pragma once
// The answers of issued verify codes, in memory. Besides the answer per key
// it keeps the keys in the order stored; once more than `collectNum` entries
// are held, storing starts a collection on a thread of its own that drops,
// from the oldest on, the answers older than `expiration`. It never holds
// more than `maxEntries` entries: storing one more drops the oldest first,
// so a client that asks for codes without end costs a bounded amount.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/middleware/background.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::verify_code {

struct StoreOptions {
  std::size_t collectNum = 1024;
  std::size_t maxEntries = 10000;
  std::chrono::system_clock::duration expiration = std::chrono::minutes(10);
  Clock clock = SystemClock();
  Spawner spawn = StartDetached;
};

class AnswerStore {
 public:
  explicit AnswerStore(StoreOptions options = {});

  // Stores the digits under the key. A collection that cannot be started is
  // logged and tried again at the next store; the answer itself is kept.
  errors::Status Set(std::string key, std::string digits);

  // Takes the key's answer out of the store: later calls find nothing.
  std::optional<std::string> Take(std::string_view key);

  // The key's answer, left in place (for checks and tests).
  std::optional<std::string> Peek(std::string_view key) const;

  std::size_t MaxEntries() const;
  // Answers that can still be taken.
  std::size_t Answers() const;
  // Entries in the order list: taken answers stay there until collected.
  std::size_t Entries() const;

  // One collection, as the background thread runs it.
  void Collect();

 private:
  struct State;
  std::shared_ptr<State> state_;
  Spawner spawn_;
};

}  // namespace framework::middleware::verify_code
