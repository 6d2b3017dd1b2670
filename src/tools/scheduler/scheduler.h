#pragma once
// Runs jobs on named schedules, each job on a thread of its own; a job's
// runs never overlap. Stop (or destruction) wakes and joins every thread.
//
//   tools::scheduler::Scheduler s;            // or Scheduler(manual_clock)
//   auto st = s.Add("@every 5s", [] { RefreshDevices(); });
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/scheduler/clock.h"
#include "tools/scheduler/schedule.h"

namespace tools::scheduler {

class Scheduler {
 public:
  explicit Scheduler(std::shared_ptr<Clock> clock = DefaultClock());
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Fails on an unknown schedule or when no thread can be started.
  framework::errors::Status Add(std::string_view spec, std::function<void()> job);
  void Stop();

 private:
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<StopFlag> stop_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace tools::scheduler
