/*
 * Checks how the answer store limits what it keeps: old answers are collected in the background
 * once there are too many, and a hard bound drops the earliest ones in any case. Time comes from a
 * hand-moved clock and the collection is started through a replaceable spawn function, so a test
 * can hold the work back, run it, ignore it or refuse it. One test leaves spawn at its default to
 * see the real thread do the work.
 */
#include "framework/middleware/verify_code/answer_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/middleware/verify_code/fake_clock.h"
#include "framework/utils/log/log.h"

namespace {

using namespace std::chrono_literals;
using framework::middleware::verify_code::AnswerStore;
using framework::middleware::verify_code::StoreOptions;
using verify_code_test::FakeClock;
namespace errors = framework::errors;

std::string Key(int i) { return "key" + std::to_string(i); }

// 600 answers stored at the start, 11 minutes later 425 more: the 1025th
// store starts the collection, which drops exactly the old ones.
void FillOldAndYoung(AnswerStore& store, FakeClock& clock) {
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(store.Set(Key(i), "1234").has_value());
  clock.Advance(11min);
  for (int i = 600; i < 1025; ++i) ASSERT_TRUE(store.Set(Key(i), "5678").has_value());
}

TEST(AnswerStore, CollectsOldAnswersAt1025) {
  FakeClock clock(1'700'000'000);
  // Holds the collection work instead of running it, so the test can look at the store before and
  // after.
  std::vector<std::function<void()>> started;
  StoreOptions options;
  options.clock = clock.Fn();
  options.spawn = [&](std::function<void()> work) -> errors::Status {
    started.push_back(std::move(work));
    return {};
  };
  AnswerStore store(options);
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(store.Set(Key(i), "1234").has_value());
  // Taken answers still count until collected.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(store.Take(Key(i)), "1234");
  clock.Advance(11min);
  // 600 old and 424 young answers make 1024, which is still within the limit, so nothing is
  // started yet.
  for (int i = 600; i < 1024; ++i) ASSERT_TRUE(store.Set(Key(i), "5678").has_value());
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(store.Entries(), 1024u);

  ASSERT_TRUE(store.Set(Key(1024), "5678").has_value());
  ASSERT_EQ(started.size(), 1u);
  // Drops the 600 entries that are 11 minutes old, among them the 100 already taken, and leaves
  // 1025 - 600 = 425.
  started[0]();
  EXPECT_EQ(store.Entries(), 425u);
  EXPECT_EQ(store.Answers(), 425u);
  EXPECT_EQ(store.Take(Key(599)), std::nullopt);
  EXPECT_EQ(store.Take(Key(600)), "5678");
  EXPECT_EQ(store.Take(Key(1024)), "5678");
}

TEST(AnswerStore, KeepsAnswersOfExactlyTenMinutes) {
  FakeClock clock(1'700'000'000);
  StoreOptions options;
  options.clock = clock.Fn();
  options.collectNum = 2;
  options.spawn = [](std::function<void()>) -> errors::Status { return {}; };
  AnswerStore store(options);
  ASSERT_TRUE(store.Set("a", "1111").has_value());
  clock.Advance(1s);
  ASSERT_TRUE(store.Set("b", "2222").has_value());
  clock.Advance(10min);
  // Now a is 601 seconds old and b exactly 600. Only an answer older than ten minutes goes, so b
  // stays.
  store.Collect();
  EXPECT_EQ(store.Peek("a"), std::nullopt);
  EXPECT_EQ(store.Peek("b"), "2222");
}

TEST(AnswerStore, CollectsOnItsOwnThread) {
  FakeClock clock(1'700'000'000);
  StoreOptions options;
  options.clock = clock.Fn();
  AnswerStore store(options);
  FillOldAndYoung(store, clock);
  // Waits up to about five seconds for the background thread and stops as soon as the count is
  // right.
  for (int i = 0; i < 500 && store.Entries() != 425; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(store.Entries(), 425u);
  EXPECT_EQ(store.Peek(Key(0)), std::nullopt);
}

TEST(AnswerStore, RefusedThreadKeepsTheAnswerAndRetries) {
  FakeClock clock(1'700'000'000);
  int attempts = 0;
  StoreOptions options;
  options.clock = clock.Fn();
  // Refuses the thread each time, so the old entries stay and the next store tries again.
  options.spawn = [&](std::function<void()>) -> errors::Status {
    ++attempts;
    return errors::Fail("Resource temporarily unavailable");
  };
  std::vector<std::string> lines;
  framework::log::SetOutput([&](std::string_view line) { lines.emplace_back(line); });
  AnswerStore store(options);
  FillOldAndYoung(store, clock);
  ASSERT_TRUE(store.Set("late", "4321").has_value());
  // The sink writes into a local vector, so it is removed before the checks, which may leave the
  // test early.
  framework::log::ResetOutput();

  // The 1025th and the 1026th store each start an attempt, and each failure logs one line.
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(store.Peek("late"), "4321");
  EXPECT_EQ(store.Entries(), 1026u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("collect answers failed, Resource temporarily unavailable"), std::string::npos);
}

}  // namespace

namespace {

// Asked for codes without end, the store keeps the newest up to its bound.
TEST(AnswerStore, NeverHoldsMoreThanItsBound) {
  FakeClock clock(1'700'000'000);
  StoreOptions options;
  options.clock = clock.Fn();
  options.maxEntries = 50;
  options.spawn = [](std::function<void()>) -> errors::Status { return {}; };  // no collection
  AnswerStore store(options);
  // Of keys 0 to 199 the last 50 remain, so 149 is the newest one dropped and 150 the oldest one
  // kept.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(store.Set(Key(i), "1234").has_value());
  EXPECT_EQ(store.Entries(), 50u);
  EXPECT_EQ(store.Answers(), 50u);
  EXPECT_EQ(store.Peek(Key(149)), std::nullopt);
  EXPECT_EQ(store.Take(Key(150)), "1234");
  EXPECT_EQ(store.Take(Key(199)), "1234");
}

}  // namespace
