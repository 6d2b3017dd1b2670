#pragma once
// What an upload task's claim of a share job found.

namespace internal::dao {

enum class ShareClaim {
  kLeft,     // not queued, nor run by this task: left alone
  kTaken,    // was queued: this task runs it now
  kResumed,  // this task ran it before and runs it again
};

}  // namespace internal::dao
