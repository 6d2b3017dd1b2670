#pragma once
// The enqueuing side of the background-task queue as the data-access object
// uses it, and the task types and groups it enqueues.
#include <chrono>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace internal::dao {

inline constexpr std::string_view kTaskUserBasicRefreshToken = "task:user:basic:refresh_token";
inline constexpr std::string_view kTaskUserBaiduRefreshToken = "task:user:baidu:refresh_token";
inline constexpr std::string_view kTaskUserBaiduUploadFile = "task:user:baidu:upload_file";

inline constexpr std::string_view kGroupDefault = "default";
inline constexpr std::string_view kGroupBaiduRefreshToken = "baidu:refresh_token";
inline constexpr std::string_view kGroupNetdiskUpload = "netdisk:upload";

class TaskEnqueuer {
 public:
  virtual ~TaskEnqueuer() = default;
  // Stores a task on the default queue, due after `delay` (zero or less: at
  // once), retried at most `max_retry` times; the group is a label only.
  virtual framework::errors::Status Enqueue(std::string_view type, std::string_view payload,
                                            std::chrono::milliseconds delay, int max_retry, std::string_view group) = 0;
};

}  // namespace internal::dao
