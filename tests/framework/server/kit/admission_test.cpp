#include "framework/server/kit/admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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

// Queues one request of each caller in turn behind `blocker`, lets the
// blocker go and answers the order they entered in ("<caller><index>").
std::vector<std::string> OrderOfEntry(Admission& gate, Holder& blocker, const std::vector<std::string>& callers) {
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::thread> waiters;
  for (std::size_t i = 0; i < callers.size(); ++i) {
    waiters.emplace_back([&, i] {
      Admission::Pass pass(gate, callers[i]);
      std::lock_guard lock(mu);
      order.push_back(callers[i] + std::to_string(i));
    });
    if (!testsupport::WaitUntil([&] { return gate.Waiting() == i + 1; }, 5s)) ADD_FAILURE() << "not in line: " << i;
  }
  blocker.Leave();
  for (auto& w : waiters) w.join();
  return order;
}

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

// Nobody leaves: each in line still gets in once the holder before it has
// had its slice, whichever of the waiters watches the slices for the line.
TEST(Admission, AWholeLineGetsInPastStuckHolders) {
  Admission gate(1, 200ms);  // long enough for the whole line to form first
  Holder stuck(gate);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stuck.Entered(); }, 5s));
  std::vector<std::unique_ptr<Holder>> line;
  for (std::size_t i = 1; i <= 4; ++i) {
    line.push_back(std::make_unique<Holder>(gate));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == i; }, 5s));
  }
  for (const auto& h : line) EXPECT_TRUE(testsupport::WaitUntil([&] { return h->Entered(); }, 5s));
  EXPECT_EQ(gate.Waiting(), 0U);
  EXPECT_EQ(gate.Busy(), 1U);  // the last one in; the others are past their slice
  line.clear();
  stuck.Leave();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Busy() == 0; }, 5s));
}

// The waiter watching for the line is let in by a holder that leaves, and
// then sticks: it must hand the watch on, or the rest of the line waits for
// it to leave.
TEST(Admission, AWatcherLetInByALeaverHandsTheWatchOn) {
  Admission gate(1, 500ms);  // long enough for `first` to leave within it
  std::optional<Holder> first(std::in_place, gate);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return first->Entered(); }, 5s));
  Holder watcher(gate);  // first in line: it watches
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == 1; }, 5s));
  Holder last(gate);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == 2; }, 5s));
  first.reset();  // leaves within its slice: its place goes to the watcher
  ASSERT_TRUE(testsupport::WaitUntil([&] { return watcher.Entered(); }, 5s));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return last.Entered(); }, 5s)) << "the watch was not handed on";
  watcher.Leave();  // before `last` is joined, which would wait for it otherwise
}

// A caller whose requests overlap queues its next requests as if they came
// as much later as the handler time it had: "heavy", whose second request
// held a place for 200 ms while its first was inside, lets the others'
// requests in first, and its own keep their order.
TEST(Admission, ACallerWhoseRequestsOverlapQueuesLater) {
  Admission gate(2, kNever);
  Holder keep(gate, "heavy");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return keep.Entered(); }, 5s));
  {
    Holder heavy(gate, "heavy");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return heavy.Entered(); }, 5s));
    std::this_thread::sleep_for(200ms);
  }
  Holder blocker(gate, "blocker");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return blocker.Entered(); }, 5s));

  EXPECT_EQ(OrderOfEntry(gate, blocker, {"heavy", "light", "heavy", "light", "other"}),
            (std::vector<std::string>{"light1", "light3", "other4", "heavy0", "heavy2"}));
  keep.Leave();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Busy() == 0; }, 5s));
  EXPECT_EQ(gate.Waiting(), 0U);
  EXPECT_EQ(gate.Callers(), 0U);
}

// Callers that send one request at a time are served in order of arrival,
// whatever their earlier requests cost: every request waits about as long.
TEST(Admission, OneRequestAtATimeIsFirstComeFirstServed) {
  Admission gate(1, kNever);
  {
    Admission::Pass costly(gate, "costly");
    std::this_thread::sleep_for(30ms);
  }
  Holder blocker(gate, "blocker");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return blocker.Entered(); }, 5s));
  EXPECT_EQ(OrderOfEntry(gate, blocker, {"costly", "cheap"}), (std::vector<std::string>{"costly0", "cheap1"}));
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
  // Accounts last only while their callers have requests inside: made-up
  // names cannot grow the table.
  EXPECT_EQ(gate.Callers(), 0U);
}

// A caller's requests are set back a few slices at most, however much
// handler time it had: it still gets its turn while others keep the line
// full.
TEST(Admission, ACallerIsSetBackAtMostAFewSlices) {
  Admission gate(2, 50ms);  // four slices: 200 ms
  Holder keep(gate, "heavy");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return keep.Entered(); }, 5s));
  {
    Holder heavy(gate, "heavy");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return heavy.Entered(); }, 5s));
    std::this_thread::sleep_for(1s);
  }
  // Callers with one request at a time keep the line full, 10 ms a turn.
  std::atomic<bool> stop{false};
  std::atomic<int> turns{0};
  std::vector<std::thread> others;
  for (int i = 0; i < 6; ++i) {
    others.emplace_back([&, i] {
      while (!stop) {
        Admission::Pass pass(gate, "other " + std::to_string(i));
        std::this_thread::sleep_for(10ms);
        ++turns;
      }
    });
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return turns > 10; }, 5s));
  const auto asked = std::chrono::steady_clock::now();
  { Admission::Pass pass(gate, "heavy"); }
  const auto waited = std::chrono::steady_clock::now() - asked;
  stop = true;
  for (auto& t : others) t.join();
  // Set back about 200 ms, not the full second it had, nor for as long as
  // the others keep coming.
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 900ms);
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
