#include "framework/server/kit/admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.h"

namespace {

using framework::server::kit::Admission;
using namespace std::chrono_literals;

constexpr auto kNever = std::chrono::hours(1);

// Lets the test hold a place on a thread of its own and give it back later.
class Holder {
 public:
  explicit Holder(Admission& gate, std::string caller = {}) {
    thread_ = std::thread([this, &gate, caller = std::move(caller)] {
      Admission::Pass pass(gate, caller);
      entered_ = true;
      leave_.get_future().wait();
    });
  }
  ~Holder() {
    Leave();
    thread_.join();
  }
  bool Entered() const { return entered_; }
  void Leave() {
    if (!left_) leave_.set_value();
    left_ = true;
  }

 private:
  std::atomic<bool> entered_{false};
  bool left_ = false;
  std::promise<void> leave_;
  std::thread thread_;
};

TEST(Admission, WaitersGoInTheOrderTheyCame) {
  Admission gate(2, kNever);
  Holder a(gate), b(gate);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return a.Entered() && b.Entered(); }, 5s));
  EXPECT_EQ(gate.Busy(), 2U);

  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 1; i <= 5; ++i) {
    waiters.emplace_back([&, i] {
      Admission::Pass pass(gate);
      std::lock_guard lock(mu);
      order.push_back(i);
    });
    // The next one comes only once this one is in line.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == static_cast<std::size_t>(i); }, 5s));
  }
  // One place goes round the line while b keeps the other.
  a.Leave();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(gate.Busy(), 1U);
  b.Leave();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Busy() == 0; }, 5s));
  EXPECT_EQ(gate.Waiting(), 0U);
}

// A holder past its slice gives its place to the first in line; when it
// leaves later it must not free a second place.
TEST(Admission, AHolderPastItsSliceLetsTheNextInAndFreesNothingWhenItLeaves) {
  Admission gate(1, 30ms);
  std::optional<Holder> slow(std::in_place, gate);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return slow->Entered(); }, 5s));

  Holder next(gate);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return next.Entered(); }, 5s));
  EXPECT_EQ(gate.Busy(), 1U);  // only `next` counts now
  slow.reset();                // the slow one finishes and leaves
  EXPECT_EQ(gate.Busy(), 1U);
  EXPECT_EQ(gate.Waiting(), 0U);

  // The place is still next's: a newcomer waits for it.
  std::atomic<bool> third_in{false};
  std::thread third([&] {
    Admission::Pass pass(gate);
    third_in = true;
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == 1 || third_in; }, 5s));
  next.Leave();
  third.join();
  EXPECT_TRUE(third_in);
  EXPECT_EQ(gate.Busy(), 0U);
}

// Waiting callers go by the handler time they have had: a caller that held
// a place for a while lets the others' requests in first, and its own keep
// their order.
TEST(Admission, TheLeastServedCallerGoesFirst) {
  Admission gate(1, kNever);
  {
    Holder heavy(gate, "heavy");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return heavy.Entered(); }, 5s));
    std::this_thread::sleep_for(50ms);
  }
  Holder blocker(gate, "blocker");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return blocker.Entered(); }, 5s));

  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::thread> waiters;
  const std::vector<std::string> callers{"heavy", "light", "heavy", "light", "other"};
  for (std::size_t i = 0; i < callers.size(); ++i) {
    waiters.emplace_back([&, i] {
      Admission::Pass pass(gate, callers[i]);
      std::lock_guard lock(mu);
      order.push_back(callers[i] + std::to_string(i));
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == i + 1; }, 5s));
  }
  blocker.Leave();
  for (auto& w : waiters) w.join();
  // "heavy" had 50 ms; "light", once in, had a little more than "other".
  EXPECT_EQ(order, (std::vector<std::string>{"light1", "other4", "light3", "heavy0", "heavy2"}));
  EXPECT_EQ(gate.Busy(), 0U);
  EXPECT_EQ(gate.Waiting(), 0U);
}

// One caller with many connections does not get a place per connection:
// first come first served would give the six-connection caller three
// quarters of the turns. Each of the others has one request at a time and
// none while it sends the next, so the many-connection caller takes those
// gaps: about half the turns.
TEST(Admission, ACallerWithManyConnectionsGetsOneShare) {
  Admission gate(2, kNever);
  std::atomic<bool> stop{false};
  std::atomic<int> many{0}, few{0};
  auto loop = [&](std::string caller, std::atomic<int>& count) {
    while (!stop) {
      Admission::Pass pass(gate, caller);
      std::this_thread::sleep_for(1ms);
      ++count;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back(loop, "many", std::ref(many));
  threads.emplace_back(loop, "one", std::ref(few));
  threads.emplace_back(loop, "two", std::ref(few));
  std::this_thread::sleep_for(600ms);
  stop = true;
  for (auto& t : threads) t.join();
  ASSERT_GT(many + few, 100);
  EXPECT_LT(many * 10, (many + few) * 6) << "many " << many << ", the two others " << few;
  EXPECT_EQ(gate.Busy(), 0U);
}

// Made-up names cannot grow the table without bound, and callers that
// have had no more than the line are forgotten when they go.
TEST(Admission, CallersAreForgottenOnceIdle) {
  Admission gate(1, kNever);
  for (int i = 0; i < 10000; ++i) Admission::Pass pass(gate, "made-up " + std::to_string(i));
  EXPECT_LE(gate.Callers(), 4097U);
  EXPECT_EQ(gate.Busy(), 0U);
}

// A caller far ahead of the others is held back for a few slices of their
// time at most, not for all it had while nobody waited.
TEST(Admission, ACallerAheadIsHeldBackAtMostAFewSlices) {
  Admission gate(1, 50ms);  // four slices: 200 ms
  {
    Holder heavy(gate, "heavy");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return heavy.Entered(); }, 5s));
    std::this_thread::sleep_for(1s);
  }
  // Two connections of another caller keep the line busy, 10 ms a turn.
  std::atomic<bool> stop{false};
  std::atomic<int> turns{0};
  std::vector<std::thread> light;
  for (int i = 0; i < 2; ++i) {
    light.emplace_back([&] {
      while (!stop) {
        Admission::Pass pass(gate, "light");
        std::this_thread::sleep_for(10ms);
        ++turns;
      }
    });
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return turns > 0; }, 5s));
  const int before = turns;
  { Admission::Pass pass(gate, "heavy"); }
  const int waited = turns - before;
  stop = true;
  for (auto& t : light) t.join();
  // Held back behind "light" until it had about 200 ms (20 turns), not the
  // full second (100 turns).
  EXPECT_GE(waited, 3);
  EXPECT_LE(waited, 40);
}

TEST(Admission, NoLimitNeverWaits) {
  Admission gate(0, kNever);
  std::vector<std::unique_ptr<Admission::Pass>> passes;
  for (int i = 0; i < 100; ++i) passes.push_back(std::make_unique<Admission::Pass>(gate));
  EXPECT_EQ(gate.Busy(), 0U);
  EXPECT_EQ(gate.Waiting(), 0U);
}

// Many threads coming and going, some past their slice: nobody is left
// waiting and every place is given back.
TEST(Admission, ComingAndGoingLeavesNoPlaceTaken) {
  Admission gate(3, 1ms);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Admission::Pass pass(gate);
        if ((i + t) % 17 == 0) std::this_thread::sleep_for(2ms);
      }
      ++done;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(done, 16);
  EXPECT_EQ(gate.Busy(), 0U);
  EXPECT_EQ(gate.Waiting(), 0U);
}

}  // namespace
