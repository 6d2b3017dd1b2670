#pragma once
// The connections the listener holds: at most so many from one client
// address, so one client cannot take every place; and near the overall cap,
// connections idling between requests are closed first to make room.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace framework::server::kit {

class ConnectionTable {
 public:
  using Id = std::uint64_t;
  // per_address: connections one address may hold (0: no limit);
  // evict_above: open connections past which idle ones are closed.
  ConnectionTable(std::size_t per_address, std::size_t evict_above);

  // Registers the connection on socket fd; none when its address holds its
  // share already (the caller closes it unserved).
  // A trusted proxy (exempt) carries many clients: no per-address limit.
  std::optional<Id> Open(const std::string& address, int fd, bool exempt = false);
  // Whether the connection waits for its next request with nothing read.
  void SetIdle(Id id, bool idle);
  // Called before the socket is closed (the table may shut it till then).
  void Close(Id id);

 private:
  struct Entry {
    std::string address;
    int fd = -1;
    bool idle = false;
    bool evicted = false;
  };
  struct PerAddress {
    std::size_t open = 0;
    bool warned = false;  // one line per stretch at the limit
  };
  void EvictOneIdle();

  const std::size_t per_address_;
  const std::size_t evict_above_;
  std::mutex mu_;
  Id next_ = 0;
  std::map<Id, Entry> open_;  // oldest first
  std::unordered_map<std::string, PerAddress> by_address_;
};

}  // namespace framework::server::kit
