#pragma once
// The matches of recent course searches, kept while the catalogue stays as
// it was when they were read: the database numbers its changes to what a
// list's conditions read (see course_list_version), and matches read at
// one number answer the same search's next page, its total included, as
// long as the number has not moved. A new number drops them all. Bounded
// by bytes and by searches, the least recently used going first, and by
// age: a write that bypasses the triggers (a restore with them disabled)
// or a number that comes back (a restored dump) is not seen for longer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/db/value.h"

namespace internal::dao {

class KeptMatches {
 public:
  using Ids = std::shared_ptr<const std::vector<std::int64_t>>;
  static constexpr std::size_t kMostSearches = 256;

  using Clock = std::chrono::system_clock;

  KeptMatches(std::size_t most_bytes, Clock::duration most_age) : most_bytes_(most_bytes), most_age_(most_age) {}

  // The matches kept for `key` at `version` and read at most the longest
  // age before `now`; null when there are none.
  Ids Find(const std::string& key, std::int64_t version, Clock::time_point now);
  // Keeps `ids` as read at `version` at `now`, unless the catalogue is
  // known to have moved past it or they do not fit.
  void Keep(std::string key, std::int64_t version, Ids ids, Clock::time_point now);

  // What names one search: its statement and the values bound to it.
  static std::string KeyOf(std::string_view statement, const std::vector<tools::db::Value>& args);

 private:
  struct Entry {
    Ids ids;
    std::uint64_t used = 0;
    Clock::time_point read_at;
  };
  using Entries = std::unordered_map<std::string, Entry>;
  // What one search counts against the bound: its key, its ids and itself.
  static std::size_t Bytes(const std::string& key, const Ids& ids) {
    return key.size() + ids->size() * sizeof(std::int64_t) + sizeof(Entry);
  }
  void Erase(Entries::iterator it);
  void DropAllUnlessAt(std::int64_t version);

  std::mutex mu_;
  const std::size_t most_bytes_;
  const Clock::duration most_age_;
  std::size_t bytes_ = 0;
  std::optional<std::int64_t> version_;
  std::uint64_t uses_ = 0;
  Entries entries_;
};

}  // namespace internal::dao
