#pragma once
// Session tokens the login check verified lately. Taking turns at the
// handler places names a caller by its token only once the token is known
// to be a session's: a client that makes up a new token for every request
// would otherwise always be a new caller with nothing owed, and is named by
// its address instead. Bounded: past `capacity` the token verified longest
// ago goes, and an entry counts for `ttl` after its last verification.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/tools/clock.h"

namespace api {

class VerifiedTokens {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  static constexpr std::chrono::seconds kDefaultTtl{300};

  explicit VerifiedTokens(std::shared_ptr<framework::tools::Clock> clock, std::size_t capacity = kDefaultCapacity,
                          std::chrono::seconds ttl = kDefaultTtl);

  // The token was just found to be a session's.
  void Remember(std::string_view token);
  // Whether the token was verified within the last ttl.
  bool Knows(std::string_view token) const;
  std::size_t Size() const;

 private:
  struct Entry {
    framework::tools::TimePoint verified;
    std::list<std::string>::iterator order;
  };

  const std::size_t capacity_;
  const std::chrono::seconds ttl_;
  std::shared_ptr<framework::tools::Clock> clock_;
  mutable std::mutex mu_;
  // Least recently verified first.
  std::list<std::string> order_;
  std::unordered_map<std::string_view, Entry> entries_;  // keys view order_'s texts
};

}  // namespace api
