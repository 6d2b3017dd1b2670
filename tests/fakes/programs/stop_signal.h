#pragma once
// How the development programs wait for SIGINT or SIGTERM: both blocked
// before any thread starts (threads inherit the mask), then taken with
// sigwait, so no signal slips in between a check and the wait.
#include <pthread.h>
#include <signal.h>

#include <chrono>

namespace fakes {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void Wait() const {
    int sig = 0;
    sigwait(&set_, &sig);
  }
  // True when a stop signal came within `limit`.
  bool WaitFor(std::chrono::milliseconds limit) const {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const timespec t{static_cast<time_t>(s.count()), static_cast<long>(std::chrono::nanoseconds(limit - s).count())};
    return sigtimedwait(&set_, nullptr, &t) > 0;
  }

 private:
  sigset_t set_{};
};

}  // namespace fakes
