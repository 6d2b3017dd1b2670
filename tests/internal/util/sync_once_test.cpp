/*
 * Checks that SyncOnce runs one function and gives its result to every caller, including
 * concurrent and later ones that pass another function.
 */
#include "internal/util/sync_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using framework::errors::Fail;
using framework::errors::Status;
using internal::util::SyncOnce;

TEST(SyncOnce, RunsOnceAndRemembersTheError) {
  SyncOnce once;
  std::atomic<int> runs{0};
  auto fn = [&]() -> Status {
    runs.fetch_add(1);
    return Fail("first run failed");
  };
  std::vector<std::thread> threads;
  std::vector<std::string> errors(8);
  for (int i = 0; i < 8; ++i) {
    // Each thread stores what its own call returned, so callers that did not run fn must receive
    // the error as well.
    threads.emplace_back([&, i] {
      auto s = once.Do(fn);
      errors[i] = s ? "" : s.error().Text();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (const auto& e : errors) EXPECT_EQ(e, "first run failed");

  // A later, different function is not run either.
  auto again = once.Do([&]() -> Status {
    runs.fetch_add(1);
    return {};
  });
  EXPECT_FALSE(again);
  EXPECT_EQ(runs.load(), 1);
}

TEST(SyncOnce, SuccessIsRemembered) {
  SyncOnce once;
  EXPECT_TRUE(once.Do([]() -> Status { return {}; }));
  // The failing function is skipped, so the call still reports the first run's success.
  EXPECT_TRUE(once.Do([]() -> Status { return Fail("never"); }));
}

}  // namespace
