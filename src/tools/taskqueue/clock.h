#pragma once
// Time as the queue stores it: Unix milliseconds (scores of the sorted sets),
// always read from the Redis server's clock inside the scripts (see
// scripts.h), never from a worker's own.

namespace tools::taskqueue {

// Wake tokens kept per queue; more would only wake workers for nothing.
inline constexpr int kWakeCap = 64;

}  // namespace tools::taskqueue
