#pragma once
// The program's time source: the system clock in the program, a manual
// clock in tests so timed work runs without waiting.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace framework::tools {

using TimePoint = std::chrono::system_clock::time_point;

// A flag that wakes every sleeper of a clock when it is set.
class StopFlag {
 public:
  bool Stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }

 private:
  friend class Clock;
  friend class SystemClock;
  friend class ManualClock;
  mutable std::mutex mu_;
  bool stopped_ = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Sleeps until `deadline` or until `Stop(flag)`; false when stopped.
  virtual bool SleepUntil(TimePoint deadline, StopFlag& flag) = 0;
  virtual void Stop(StopFlag& flag) = 0;
};

class SystemClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }
  bool SleepUntil(TimePoint deadline, StopFlag& flag) override;
  void Stop(StopFlag& flag) override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// Time moves only by Advance/Set; sleepers whose deadline is reached wake.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TimePoint start) : now_(start) {}
  TimePoint Now() override;
  bool SleepUntil(TimePoint deadline, StopFlag& flag) override;
  void Stop(StopFlag& flag) override;
  void Advance(std::chrono::system_clock::duration d);
  void Set(TimePoint t);
  // Number of threads currently asleep on this clock (tests wait for it).
  int Sleepers();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  TimePoint now_;
  int sleepers_ = 0;
};

std::shared_ptr<Clock> DefaultClock();

}  // namespace framework::tools
