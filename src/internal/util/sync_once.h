#pragma once
#include <functional>
#include <mutex>

#include "framework/utils/errors/errors.h"

namespace internal::util {

// A once-guard that remembers the result of its single run.
class SyncOnce {
 public:
  // Runs `fn` on the first call only (concurrent callers wait for it) and
  // gives every caller the result of that run.
  framework::errors::Status Do(const std::function<framework::errors::Status()>& fn) {
    std::call_once(once_, [&] { result_ = fn(); });
    return result_;
  }

 private:
  std::once_flag once_;
  framework::errors::Status result_;
};

}  // namespace internal::util
