/*
 * Gives each added job a thread that sleeps on the clock until the next run, calls the job and
 * repeats until stopped. The threads share only the clock and the stop flag with the scheduler.
 */
#include "tools/scheduler/scheduler.h"

#include <exception>
#include <system_error>

#include "framework/utils/log/log.h"

namespace tools::scheduler {

using framework::errors::Fail;
using framework::errors::Status;

Scheduler::Scheduler(std::shared_ptr<Clock> clock, std::optional<framework::tools::Zone> zone)
    : clock_(std::move(clock)), zone_(std::move(zone)), stop_(std::make_shared<StopFlag>()) {}

Scheduler::~Scheduler() { Stop(); }

Status Scheduler::Add(std::string_view spec, std::function<void()> job) {
  auto schedule = Schedule::Parse(spec, zone_);
  if (!schedule) return std::unexpected(schedule.error());
  std::lock_guard lock(mu_);
  // Checked under the same lock Stop uses, so no thread can be added after Stop has collected
  // them.
  if (stop_->Stopped()) return Fail("scheduler stopped");
  try {
    // The thread owns copies of everything it touches.
    threads_.emplace_back([clock = clock_, stop = stop_, s = *schedule, job = std::move(job)] {
      TimePoint next = s.Next(clock->Now());
      while (clock->SleepUntil(next, *stop)) {
        // An exception leaving the thread function would end the process; caught here, it costs
        // only this run.
        try {
          job();
        } catch (const std::exception& e) {
          framework::log::Errorf("scheduled job failed: {}", e.what());
        } catch (...) {
          framework::log::Errorf("scheduled job failed");
        }
        // Counted from the end of the job: with "@every 5s" and a job of 2 s, runs start at 5 s,
        // 12 s and 19 s.
        next = s.Next(clock->Now());
      }
    });
  } catch (const std::system_error& e) {
    return Fail(std::string("cannot start scheduler thread: ") + e.what());
  }
  return {};
}

void Scheduler::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    clock_->Stop(*stop_);
    threads.swap(threads_);
  }
  // Joined outside the lock, so a running job that calls Add can still get the mutex and finish.
  for (auto& t : threads) {
    // A job may call Stop from its own thread, which cannot join itself; it is detached and leaves
    // its loop later.
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
  }
}

}  // namespace tools::scheduler
