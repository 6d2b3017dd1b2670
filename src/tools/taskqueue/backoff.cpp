/*
 * Computes a capped exponential wait with random extra time, keeping one generator per thread so
 * that no lock is needed.
 */
#include "tools/taskqueue/backoff.h"

#include <algorithm>
#include <random>

namespace tools::taskqueue {

std::chrono::milliseconds DefaultBackoff(int retried) {
  using namespace std::chrono_literals;
  constexpr std::chrono::milliseconds kBase = 10s;
  constexpr std::chrono::milliseconds kMax = 10min;
  std::chrono::milliseconds wait = kMax;
  // Six retries already reach the cap (640 s against 600 s); the limit of 16 keeps the shift from
  // overflowing.
  if (retried < 16) wait = std::min<std::chrono::milliseconds>(kBase * (1LL << std::max(retried, 0)), kMax);
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<long long> jitter(0, wait.count() / 10);
  return wait + std::chrono::milliseconds(jitter(gen));
}

}  // namespace tools::taskqueue
