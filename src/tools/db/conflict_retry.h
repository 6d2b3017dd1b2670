#pragma once
// Transactions the server aborted to end a deadlock or a serialization
// conflict are run again from the start: the one place that decides how
// often and after what pause. The pause grows with each try and is drawn at
// random, so two writers that collided do not meet again in step.
#include <chrono>
#include <functional>

#include "framework/utils/errors/errors.h"

namespace tools::db {

struct ConflictRetry {
  int tries = 6;  // runs at most, the first included
  std::chrono::milliseconds first_pause{2};
  std::chrono::milliseconds longest_pause{250};

  // The pause before try `next` (2, 3, ...): a random time between half and
  // all of first_pause doubled per earlier retry, at most longest_pause.
  std::chrono::microseconds PauseBefore(int next) const;
};

// Runs `attempt` until it succeeds, fails with anything but a conflict
// (kTransactionConflict), or has run `retry.tries` times; answers the last
// result.
framework::errors::Status RunRetryingConflicts(const ConflictRetry& retry,
                                               const std::function<framework::errors::Status()>& attempt);

}  // namespace tools::db
