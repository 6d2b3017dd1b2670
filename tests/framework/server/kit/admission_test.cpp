#include "framework/server/kit/admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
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
  explicit Holder(Admission& gate) {
    thread_ = std::thread([this, &gate] {
      Admission::Pass pass(gate);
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
