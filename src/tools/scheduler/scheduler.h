#pragma once
// Runs jobs on named schedules, each job on a thread of its own; a job's
// runs never overlap. Stop (or destruction) wakes and joins every thread.
//
//   tools::scheduler::Scheduler s;            // or Scheduler(manual_clock)
//   auto st = s.Add("@every 5s", [] { RefreshDevices(); });
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/tools/zone.h"
#include "framework/utils/errors/errors.h"
#include "tools/scheduler/clock.h"
#include "tools/scheduler/schedule.h"

namespace tools::scheduler {

class Scheduler {
 public:
  // `zone`: where "@daily" counts its days; none: the process's zone.
  explicit Scheduler(std::shared_ptr<Clock> clock = DefaultClock(),
                     std::optional<framework::tools::Zone> zone = std::nullopt);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Fails on an unknown schedule or when no thread can be started.
  framework::errors::Status Add(std::string_view spec, std::function<void()> job);
  void Stop();

 private:
  std::shared_ptr<Clock> clock_;
  std::optional<framework::tools::Zone> zone_;
  std::shared_ptr<StopFlag> stop_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace tools::scheduler
