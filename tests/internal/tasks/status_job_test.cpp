// The device-status job: overlapping runs, bounded, driven by a manual clock.
#include "internal/tasks/status_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "internal/tasks/task_watcher.h"
#include "support/log_capture.h"
#include "support/subprocess.h"
#include "tools/scheduler/clock.h"
#include "tools/taskqueue/tq_fixture.h"

namespace {

using namespace std::chrono_literals;
using framework::errors::Status;

// A refresh that blocks until released, counting the runs that started.
class Gate {
 public:
  // Counts itself as started before it blocks, so WaitStarted sees runs that are still held.
  // Waiting gives up the mutex, which lets further runs enter and the test thread release them.
  Status Run() {
    std::unique_lock lock(mu_);
    ++started_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ > 0 || open_; });
    // A release is a permit for one run: with three waiting and Release(1), all wake, the first
    // takes the count from 1 to 0 and the other two wait again. Once the gate is open no permits
    // are used up.
    if (!open_) --released_;
    ++finished_;
    cv_.notify_all();
    return fail_ ? Status(framework::errors::Fail("device table unreadable")) : Status{};
  }
  void Release(int n = 1) {
    std::lock_guard lock(mu_);
    released_ += n;
    cv_.notify_all();
  }
  // Opening is lasting: the waiting runs leave, and later ones pass without blocking.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Fail() { fail_ = true; }
  bool WaitStarted(int n) {
    return WaitFor([&] { return started_ >= n; });
  }
  bool WaitFinished(int n) {
    return WaitFor([&] { return finished_ >= n; });
  }
  int Started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  template <typename P>
  bool WaitFor(P p) {
    std::unique_lock lock(mu_);
    // The time limit turns a run that never comes into a failed assertion instead of a hanging
    // test.
    return cv_.wait_for(lock, 10s, p);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0, finished_ = 0, released_ = 0;
  bool open_ = false;
  // Set without the mutex while runs may be reading it, hence atomic.
  std::atomic<bool> fail_{false};
};

TEST(StatusJob, AtMostThreeRunsInFlightAndAFinishedRunFreesAPlace) {
  auto gate = std::make_shared<Gate>();
  // The callback holds its own share of the gate, so a run still on its thread keeps it alive.
  internal::tasks::StatusJob job([gate](const tools::request::Context&) { return gate->Run(); });
  testsupport::LogCapture log;
  for (int i = 0; i < 3; ++i) job.Tick();
  ASSERT_TRUE(gate->WaitStarted(3));
  EXPECT_EQ(job.InFlight(), 3);
  job.Tick();
  // Checked without waiting: the skip is logged before Tick returns.
  EXPECT_EQ(log.Count("refresh device status skipped: 3 runs still in flight"), 1);
  EXPECT_EQ(gate->Started(), 3);

  gate->Release();
  ASSERT_TRUE(gate->WaitFinished(1));
  // The gate counts a run as finished while it is still inside the job's callback, so its place
  // comes back slightly later. Ticking before the count drops to 2 could be skipped as a fourth
  // run.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return job.InFlight() == 2; }));
  job.Tick();
  ASSERT_TRUE(gate->WaitStarted(4));
  // Must precede Open, so that the three runs still held all return the error.
  gate->Fail();
  gate->Open();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return job.InFlight() == 0; }));
  EXPECT_GE(log.Count("refresh device status error: device table unreadable"), 1);
}

TEST(StatusJob, AThreadThatCannotStartIsLoggedAndFreesItsPlace) {
  // The second argument stands in for starting a thread; it fails without ever calling the
  // function it is given.
  internal::tasks::StatusJob job([](const tools::request::Context&) { return Status{}; },
                                 [](std::function<void()>) -> Status { return framework::errors::Fail("no threads"); });
  testsupport::LogCapture log;
  // Five ticks exceed the bound of three: if a failed start kept its place, the fourth and fifth
  // would be skipped and only three errors logged.
  for (int i = 0; i < 5; ++i) job.Tick();
  EXPECT_EQ(job.InFlight(), 0);
  EXPECT_EQ(log.Count("refresh device status error: no threads"), 5);
}

// A run that throws ends its own thread only and gives its place back.
TEST(StatusJob, ARunThatThrowsIsRecoveredAndFreesItsPlace) {
  static std::atomic<int> runs{0};
  internal::tasks::StatusJob job([](const tools::request::Context&) -> Status {
    if (++runs <= 3) throw std::runtime_error("device table gone");
    return {};
  });
  testsupport::LogCapture log;
  for (int i = 0; i < 3; ++i) job.Tick();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count("panic recovered: device table gone") == 3; }));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return job.InFlight() == 0; }));
  // With three places lost to the throwing runs this tick would be skipped; instead it makes run
  // 4, the first that returns normally.
  job.Tick();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return runs == 4 && job.InFlight() == 0; }));
  EXPECT_EQ(log.Count("refresh device status skipped"), 0);
}

// The task worker's schedule on a manual clock: one tick every 5 s, and a
// slow run overlaps the next.
TEST(TaskWatcherSchedule, EveryFiveSecondsRunsOverlapUpToTheBound) {
  auto clock = std::make_shared<tools::scheduler::ManualClock>(std::chrono::system_clock::now());
  auto gate = std::make_shared<Gate>();
  internal::tasks::WatcherOptions o;
  o.server = tqtest::FastServer({tqtest::SharedEndpoint(), tqtest::UniquePrefix()}, 1);
  o.clock = clock;
  o.hooks = false;
  o.refresh = [gate](const tools::request::Context&) { return gate->Run(); };
  internal::tasks::TaskWatcher tw(nullptr, o);
  ASSERT_TRUE(tw.Init());
  // Nothing runs before Run: no device is polled before the pid-file lock.
  clock->Advance(20s);
  EXPECT_EQ(gate->Started(), 0);
  EXPECT_EQ(clock->Sleepers(), 0);

  testsupport::LogCapture log;
  tw.Run();
  // Waits until the schedule sleeps on the clock before moving it, so the advance meets a sleeper.
  // A failed assertion in here leaves only the lambda, not the test.
  auto tick = [&] {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return clock->Sleepers() >= 1; }));
    clock->Advance(5s);
  };
  tick();
  ASSERT_TRUE(gate->WaitStarted(1));
  tick();
  ASSERT_TRUE(gate->WaitStarted(2));  // the first run is still going
  tick();
  ASSERT_TRUE(gate->WaitStarted(3));
  tick();
  // The fourth tick finds three runs held by the gate and is dropped, not saved up: the next start
  // comes only with the fifth tick.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count("refresh device status skipped: 3 runs") == 1; }));
  EXPECT_EQ(gate->Started(), 3);
  // From here no run blocks, so none is left waiting on the gate when the watcher closes.
  gate->Open();
  ASSERT_TRUE(gate->WaitFinished(3));
  tick();
  ASSERT_TRUE(gate->WaitStarted(4));
  ASSERT_TRUE(gate->WaitFinished(4));
  tw.Close();
}

}  // namespace
