#pragma once
// Work spread over devices: one thread per row, all awaited, with a result
// table the threads share.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/utils/log/log.h"
#include "tools/syncmap/sync_map.h"

namespace internal::helper {

// Failure texts of one batch call, keyed by the device's address.
using FailureList = tools::syncmap::SyncMap<std::string>;
// Integer results of one call (states), keyed by the row id as decimal text.
using StateTable = tools::syncmap::SyncMap<std::int64_t>;

// Starts one thread; throws std::system_error when the system refuses it.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

inline std::thread StartThread(std::function<void()> fn) { return std::thread(std::move(fn)); }

// Runs work(item) on a thread of its own for every item, in list order, and
// waits for all of them. Each thread owns its copy of the item and of
// `work` (so `work` should hold copies, or references to what outlives the
// call, such as the call's result table). A thread the system refuses is
// handed to refused(item, reason) on the caller's thread; the threads
// already started are still awaited. Their log lines carry the caller's
// request id.
template <typename Item, typename Work, typename Refused>
void FanOut(const std::vector<Item>& items, const Work& work, const Refused& refused,
            const ThreadStarter& start = StartThread) {
  std::vector<std::thread> threads;
  threads.reserve(items.size());
  for (const auto& item : items) {
    try {
      threads.push_back(start([item, work, id = framework::log::CurrentRequestID()] {
        framework::log::RequestScope scope(id);
        work(item);
      }));
    } catch (const std::system_error& e) {
      refused(item, fmt::format("cannot start thread: {}", e.what()));
    }
  }
  for (auto& t : threads) t.join();
}

// For FanOut over device rows: a thread the system refuses is that
// device's failure, entered under its address.
inline auto RecordRefused(FailureList& failures) {
  return [&failures](const auto& row, const std::string& reason) { failures.Store(row.IP, reason); };
}

// One "address: reason" line per failed device, each ending in a line
// break, in the table's order (not fixed).
inline std::string JoinFailures(const FailureList& failures) {
  std::string out;
  failures.Range([&out](const std::string& address, const std::string& reason) {
    out += fmt::format("{}: {}\n", address, reason);
    return true;
  });
  return out;
}

}  // namespace internal::helper
