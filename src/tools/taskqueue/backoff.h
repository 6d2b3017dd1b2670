#pragma once
// The wait before the next attempt of a failed task.
#include <chrono>
#include <functional>

namespace tools::taskqueue {

// `retried` failed attempts before this one (0 for the first failure).
using Backoff = std::function<std::chrono::milliseconds(int retried)>;

// min(10 s * 2^retried, 10 min) plus up to a tenth of it at random, so
// tasks that failed together do not all come back at the same moment.
std::chrono::milliseconds DefaultBackoff(int retried);

}  // namespace tools::taskqueue
