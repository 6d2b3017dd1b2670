#pragma once
// The Redis keys of the data-access object and their lifetimes.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace internal::dao {

inline constexpr std::string_view kUserTokenPrefix = "user:token:";
inline constexpr std::chrono::seconds kSessionTTL{3600};
inline constexpr std::chrono::seconds kDeviceStatusTTL{3600};
inline constexpr std::chrono::seconds kShareRecordTTL{7200};
// The session refresh runs this long before the sign-on session ends.
inline constexpr std::chrono::seconds kSessionRefreshLead{300};

inline std::string UserTokenKey(std::string_view token) { return std::string(kUserTokenPrefix) + std::string(token); }
inline std::string BaiduTokenKey(std::int64_t user_id) { return fmt::format("user:baidu:token:{}", user_id); }
inline std::string DeviceStatusKey(std::int64_t id) { return fmt::format("device:status:{}", id); }

}  // namespace internal::dao
