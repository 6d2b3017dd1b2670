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
// The drive token's refresh runs this long before the token ends: the
// refresh stores only over a binding that still exists.
inline constexpr std::chrono::seconds kDriveRefreshLead{600};
// A drive binding lives this long after its last refresh: the drive's
// refresh tokens last ten years, its access tokens a month.
inline constexpr std::chrono::seconds kDriveBindingTTL{std::chrono::days{3650}};

inline std::string UserTokenKey(std::string_view token) { return std::string(kUserTokenPrefix) + std::string(token); }
inline std::string BaiduTokenKey(std::int64_t user_id) { return fmt::format("user:baidu:token:{}", user_id); }
inline std::string DeviceStatusKey(std::int64_t id) { return fmt::format("device:status:{}", id); }
// The share job of a course for a user, by the course's serial number as
// stored (a request may spell it in another case the database matches).
inline std::string ShareJobKey(std::string_view course_sn, std::int64_t user_id) {
  return fmt::format("course:share:{}:{}", course_sn, user_id);
}
// The id of the upload task running a share job, beside the job.
inline std::string ShareJobRunnerKey(std::string_view job_key) { return std::string(job_key) + ":runner"; }

}  // namespace internal::dao
