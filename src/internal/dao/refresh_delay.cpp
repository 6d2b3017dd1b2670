/*
 * Saturating 64-bit subtraction and addition, and the refresh delay built on the subtraction, so
 * an extreme lifetime is clamped rather than wrapped.
 */
#include "internal/dao/refresh_delay.h"

#include <algorithm>
#include <limits>

namespace internal::dao {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
}  // namespace

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // An overflow means the signs differ, so b alone tells the side: subtracting a negative b passes
  // the maximum.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

std::chrono::seconds RefreshDelay(std::int64_t lifetime, std::chrono::seconds lead) {
  // 3600 less a lead of 300 gives 3300; 100 gives -200, raised to 60.
  std::int64_t due = SaturatingSub(lifetime, lead.count());
  return std::chrono::seconds(std::clamp(due, kRefreshFloor.count(), kRefreshCeiling.count()));
}

}  // namespace internal::dao
