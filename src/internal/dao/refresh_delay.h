#pragma once
// When a token refresh comes due: a lead before the token runs out, never
// sooner than a floor (a peer answering a lifetime of zero must not make the
// refreshes run back to back) and never later than a ceiling (a huge lifetime
// must not overflow the queue's arithmetic).
#include <chrono>
#include <cstdint>

namespace internal::dao {

inline constexpr std::chrono::seconds kRefreshFloor{60};
inline constexpr std::chrono::seconds kRefreshCeiling{std::chrono::days{365}};

// `lifetime` seconds from now, less `lead`, kept within the floor and the
// ceiling; saturating, so any lifetime is safe.
std::chrono::seconds RefreshDelay(std::int64_t lifetime, std::chrono::seconds lead);

// a - b, saturated at the int64 limits.
std::int64_t SaturatingSub(std::int64_t a, std::int64_t b);
// a + b, saturated at the int64 limits.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b);

}  // namespace internal::dao
