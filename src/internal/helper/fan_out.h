#pragma once
// Work spread over devices: one thread per row, all awaited, with a result
// table the threads share.
#include <fmt/format.h>

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/utils/log/log.h"
#include "tools/syncmap/sync_map.h"

namespace internal::helper {

// Failure texts of one batch call, one per failed device with its address.
// A plain guarded list: any address, whatever its text, is listed.
class FailureList {
 public:
  void Store(const std::string& address, const std::string& reason) {
    std::lock_guard lock(mu_);
    entries_.emplace_back(address, reason);
  }
  std::size_t Len() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }
  std::vector<std::pair<std::string, std::string>> Entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Integer results of one call (states), keyed by the row id as decimal text.
using StateTable = tools::syncmap::SyncMap<std::int64_t>;

// Starts one thread; throws (std::system_error) when the system refuses it.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

inline std::thread StartThread(std::function<void()> fn) { return std::thread(std::move(fn)); }

// Runs work(item) on a thread of its own for every item, in list order, and
// waits for all of them. Each thread owns its copy of the item and of
// `work` (so `work` should hold copies, or references to what outlives the
// call, such as the call's result table). A thread that cannot be started,
// for whatever reason, and a work that throws are handed to
// refused(item, reason) on the caller's thread (the throw as "panic
// recovered: <what>", also logged); the threads already started are awaited
// on every way out. Their log lines carry the caller's request id.
template <typename Item, typename Work, typename Refused>
void FanOut(const std::vector<Item>& items, const Work& work, const Refused& refused,
            const ThreadStarter& start = StartThread) {
  // One slot per item, written only by its own thread; read after the joins.
  std::vector<std::optional<std::string>> panics(items.size());
  {
    struct JoinAll {
      std::vector<std::thread> threads;
      ~JoinAll() {
        for (auto& t : threads) {
          if (t.joinable()) t.join();
        }
      }
    } started;
    started.threads.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      std::string reason;
      try {
        started.threads.push_back(
            start([item, work, &panic = panics[i], id = framework::log::CurrentRequestID()]() noexcept {
              framework::log::RequestScope scope(id);
              try {
                work(item);
              } catch (const std::exception& e) {
                panic = e.what();
              } catch (...) {
                panic = "unknown exception";
              }
            }));
        continue;
      } catch (const std::exception& e) {
        reason = e.what();
      } catch (...) {
        reason = "unknown error";
      }
      refused(item, fmt::format("cannot start thread: {}", reason));
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!panics[i]) continue;
    framework::log::plain::Errorf("panic recovered: {}", *panics[i]);
    refused(items[i], "panic recovered: " + *panics[i]);
  }
}

// For FanOut over device rows: a thread the system refuses is that
// device's failure, entered under its address.
inline auto RecordRefused(FailureList& failures) {
  return [&failures](const auto& row, const std::string& reason) { failures.Store(row.IP, reason); };
}

// One "address: reason" line per failed device, each ending in a line
// break, in the order the failures came.
inline std::string JoinFailures(const FailureList& failures) {
  std::string out;
  for (const auto& [address, reason] : failures.Entries()) out += fmt::format("{}: {}\n", address, reason);
  return out;
}

}  // namespace internal::helper
