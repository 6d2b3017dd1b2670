/*
 * Checks how schedule specs are parsed, how the next fire time is computed, and how a scheduler
 * runs its jobs when time is moved by hand. The scheduler tests share a pattern: add a job, wait
 * until it sleeps on the manual clock, move the clock, then wait for the run to be counted.
 * Waiting for the sleeper first matters, because jobs run on other threads and a clock moved too
 * early might be missed. Runs carries the count from the job threads back to the test.
 */
#include "tools/scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "framework/tools/datetime.h"
#include "support/zones.h"

namespace {

using namespace std::chrono_literals;
using tools::scheduler::ManualClock;
using tools::scheduler::NextLocalMidnight;
using tools::scheduler::Schedule;
using tools::scheduler::Scheduler;
using tools::scheduler::TimePoint;

using framework::tools::Zone;

Zone Named(const char* name) { return testsupport::NamedZone(name); }

// A wall time of the zone as an instant.
TimePoint At(const Zone& zone, int y, int mo, int d, int h, int mi) {
  return framework::tools::TimeIn(zone, {y, mo, d, h, mi, 0});
}

TEST(Schedule, ParsesOnlyTheNamedForms) {
  struct Case {
    const char* spec;
    bool ok;
  };
  // Besides unknown names, the rejected forms cover a missing duration, a negative one, zero, text
  // that is no duration, cron fields and the empty string.
  for (Case c : {Case{"@daily", true}, Case{"@every 5s", true}, Case{"@every 1h30m", true}, Case{"@every 250ms", true},
                 Case{"@hourly", false}, Case{"@every", false}, Case{"@every -5s", false}, Case{"@every 0s", false},
                 Case{"@every soon", false}, Case{"0 0 * * *", false}, Case{"", false}}) {
    EXPECT_EQ(Schedule::Parse(c.spec).has_value(), c.ok) << c.spec;
  }
  auto every = Schedule::Parse("@every 1m30s");
  ASSERT_TRUE(every);
  TimePoint t0 = std::chrono::system_clock::from_time_t(1'000'000);
  // The parts of a duration add up: 1m30s is 60 + 30 = 90 seconds after the given instant.
  EXPECT_EQ(every->Next(t0) - t0, 90s);
}

TEST(Schedule, DailyIsNextLocalMidnight) {
  {
    const Zone z = Named("Asia/Shanghai");
    EXPECT_EQ(NextLocalMidnight(At(z, 2026, 3, 1, 15, 30), z), At(z, 2026, 3, 2, 0, 0));
    // Exactly at midnight: the next one, a day later.
    EXPECT_EQ(NextLocalMidnight(At(z, 2026, 3, 2, 0, 0), z), At(z, 2026, 3, 3, 0, 0));
    // The day after December 31 must carry into the next month and year.
    EXPECT_EQ(NextLocalMidnight(At(z, 2026, 12, 31, 23, 59), z), At(z, 2027, 1, 1, 0, 0));
  }
  {
    // Across the spring-forward day the interval is 23 hours, not 24.
    const Zone z = Named("America/New_York");
    TimePoint a = NextLocalMidnight(At(z, 2026, 3, 7, 12, 0), z);
    // Feeding the first midnight back in gives the start of March 9, so the difference spans the
    // whole of March 8, when the clocks jump.
    TimePoint b = NextLocalMidnight(a, z);
    EXPECT_EQ(a, At(z, 2026, 3, 8, 0, 0));
    EXPECT_EQ(b - a, 23h);
  }
}

// Counts runs and lets the test wait for a given count.
struct Runs {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  // Called from job threads; the count changes under the mutex, so a waiter cannot miss the change
  // between its check and its sleep.
  void Hit() {
    std::lock_guard l(mu);
    ++n;
    cv.notify_all();
  }
  // Returns true once at least that many runs have happened, and false after five seconds of real
  // time. The predicate also covers runs that came before the call.
  bool WaitFor(int want) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 5s, [&] { return n >= want; });
  }
  int Count() {
    std::lock_guard l(mu);
    return n;
  }
};

// Polls up to 500 times with 2 ms pauses, about one second of real time, until enough threads are
// asleep on the clock.
void WaitSleepers(ManualClock& clock, int want) {
  for (int i = 0; i < 500 && clock.Sleepers() < want; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_GE(clock.Sleepers(), want);
}

TEST(Scheduler, EveryFiresOncePerPeriodOfTheInjectedClock) {
  auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::from_time_t(1'700'000'000));
  Scheduler s(clock);
  Runs runs;
  ASSERT_TRUE(s.Add("@every 5s", [&] { runs.Hit(); }));
  WaitSleepers(*clock, 1);
  // Four of the five seconds pass, so the job must still be waiting; the next step of one second
  // reaches its deadline.
  clock->Advance(4s);
  WaitSleepers(*clock, 1);
  EXPECT_EQ(runs.Count(), 0);
  clock->Advance(1s);
  ASSERT_TRUE(runs.WaitFor(1));
  // The job must be asleep again before the clock moves on, so that the next five seconds are
  // measured from a settled state.
  WaitSleepers(*clock, 1);
  clock->Advance(5s);
  ASSERT_TRUE(runs.WaitFor(2));
  WaitSleepers(*clock, 1);
  EXPECT_EQ(runs.Count(), 2);
}

TEST(Scheduler, DailyFiresAtMidnightAndJobsRunApart) {
  const Zone z = Named("Asia/Shanghai");
  auto clock = std::make_shared<ManualClock>(At(z, 2026, 5, 1, 23, 0));
  Scheduler s(clock, z);
  Runs daily, other;
  ASSERT_TRUE(s.Add("@daily", [&] { daily.Hit(); }));
  ASSERT_TRUE(s.Add("@every 10m", [&] { other.Hit(); }));
  WaitSleepers(*clock, 2);
  // One minute before midnight: the ten-minute job is due, the daily one is not. Only a first run
  // is awaited, as the jump passes several ten-minute marks.
  clock->Set(At(z, 2026, 5, 1, 23, 59));
  ASSERT_TRUE(other.WaitFor(1));  // its first deadline (23:10) has passed
  EXPECT_EQ(daily.Count(), 0);
  clock->Set(At(z, 2026, 5, 2, 0, 0));
  ASSERT_TRUE(daily.WaitFor(1));
}

TEST(Scheduler, RejectsBadSpecAndStopsWhileJobsSleep) {
  auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::from_time_t(0));
  // Declared outside the block so that it outlives the scheduler whose job refers to it.
  Runs runs;
  {
    Scheduler s(clock);
    EXPECT_FALSE(s.Add("@weekly", [] {}));
    ASSERT_TRUE(s.Add("@every 1h", [&] { runs.Hit(); }));
    WaitSleepers(*clock, 1);
  }  // destruction wakes and joins the sleeping thread
  EXPECT_EQ(clock->Sleepers(), 0);
  EXPECT_EQ(runs.Count(), 0);
}

TEST(Scheduler, AJobThatThrowsKeepsItsSchedule) {
  auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::from_time_t(0));
  Scheduler s(clock);
  Runs runs;
  ASSERT_TRUE(s.Add("@every 1s", [&] {
    runs.Hit();
    throw std::runtime_error("boom");
  }));
  // Each turn needs one more run, so turns two and three succeed only if the job went back to
  // sleep after its exception.
  for (int i = 1; i <= 3; ++i) {
    WaitSleepers(*clock, 1);
    clock->Advance(1s);
    ASSERT_TRUE(runs.WaitFor(i));
  }
}

}  // namespace
