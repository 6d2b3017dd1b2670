#pragma once
// The framework's table of logged-in users and its sweeper of stale
// entries. Clock and sweep period are injectable; login.h holds the
// process-wide table.
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "framework/middleware/background.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::auth {

inline constexpr std::int64_t LoginExpire = 3600;  // login lifetime in seconds
inline constexpr std::chrono::seconds cleanInterval{30};

struct loginData {
  std::any data;            // whatever describes the user
  std::int64_t expire = 0;  // Unix seconds after which the entry is stale
  std::string key;          // UserUnique: names the user
  std::string token;
};

class loginUsers : public std::enable_shared_from_this<loginUsers> {
 public:
  explicit loginUsers(Clock clock = SystemClock()) : clock_(std::move(clock)) {}

  void SetTokenLen(int n) { tokenLen.store(n); }
  int TokenLen() const { return tokenLen.load(); }

  // Adds or replaces the entry of data.token.
  void Put(loginData data);
  // Removes the token's entry: its key and true, or an empty key and false.
  std::pair<std::string, bool> del(std::string_view token);

  // One sweep: removes every entry whose expiry is before the current second.
  void Sweep();
  // Sweeps every interval on a detached thread for as long as the table exists.
  errors::Status clean(std::chrono::milliseconds interval, const Spawner& spawn = StartDetached);

  std::int64_t Number() const { return number.load(); }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Clock clock_;
  mutable std::mutex mutex_;  // guards tokens
  std::unordered_map<std::string, loginData, KeyHash, std::equal_to<>> tokens;
  std::atomic<int> tokenLen{0};
  std::atomic<std::int64_t> number{0};
};

}  // namespace framework::middleware::auth
