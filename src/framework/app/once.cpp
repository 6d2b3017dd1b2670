/*
 * Hands out two independent permissions per process, each granted to its first caller alone,
 * testing and setting under one mutex.
 */
#include "framework/app/once.h"

namespace framework::app {

bool appOnce::Pid() {
  std::lock_guard lock(mu_);
  if (pid_) return false;
  pid_ = true;
  return true;
}

bool appOnce::Debug() {
  std::lock_guard lock(mu_);
  if (debug_) return false;
  debug_ = true;
  return true;
}

appOnce& TheAppOnce() {
  static auto* once = new appOnce();
  return *once;
}

}  // namespace framework::app
