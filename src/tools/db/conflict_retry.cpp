/*
 * Reruns a conflicted attempt on the calling thread, sleeping between runs for a random pause
 * whose ceiling doubles up to a limit.
 */
#include "tools/db/conflict_retry.h"

#include <algorithm>
#include <thread>

#include "framework/tools/random.h"
#include "tools/db/connection.h"

namespace tools::db {

using framework::errors::Status;
using std::chrono::microseconds;

microseconds ConflictRetry::PauseBefore(int next) const {
  microseconds ceiling = first_pause;
  // With the defaults, next = 4 doubles 2 ms twice, so the pause is 4 to 8 ms; stopping at
  // longest_pause keeps a large next from overflowing.
  for (int i = 2; i < next && ceiling < longest_pause; ++i) ceiling *= 2;
  ceiling = std::min<microseconds>(ceiling, longest_pause);
  const std::int64_t half = ceiling.count() / 2;
  return microseconds(half + framework::tools::RandInt(ceiling.count() - half + 1));
}

Status RunRetryingConflicts(const ConflictRetry& retry, const std::function<Status()>& attempt) {
  // Runs once even when tries is below 1.
  Status st = attempt();
  for (int next = 2; next <= retry.tries && !st && st.error().Is(kTransactionConflict); ++next) {
    std::this_thread::sleep_for(retry.PauseBefore(next));
    st = attempt();
  }
  return st;
}

}  // namespace tools::db
