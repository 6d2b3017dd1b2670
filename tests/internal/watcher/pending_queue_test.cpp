// The pending-ingest queue on a manual clock: the size-stable rule, one
// turn per path, the retry backoff and when a walk leaves a file alone.
#include "internal/watcher/pending_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

namespace watchertest {
namespace {

using namespace std::chrono_literals;
using framework::tools::ManualClock;
using internal::watcher::Origin;
using internal::watcher::PendingQueue;
using internal::watcher::PendingTurn;
using internal::watcher::SizeSettle;

std::shared_ptr<ManualClock> QueueClock() { return std::make_shared<ManualClock>(std::chrono::system_clock::now()); }

// Readings go in pairs: a pair that differs starts a new pair, it does not
// slide by one reading.
TEST(SizeSettleRule, StableOnlyWhenAPairAgrees) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> readings;
    int stable_at;  // index of the reading that ends the wait
  } cases[] = {
      {"still at once", {5, 5}, 1},
      {"grew in the first pair", {5, 6, 6, 6}, 3},
      {"grew across pairs", {1, 2, 3, 4, 4, 4}, 5},
      {"emptied", {7, 0, 0, 0}, 3},
  };
  for (const auto& c : cases) {
    SizeSettle settle;
    int stable_at = -1;
    for (int i = 0; i < static_cast<int>(c.readings.size()) && stable_at < 0; ++i) {
      EXPECT_EQ(settle.Second(), i % 2 == 1) << c.name << " reading " << i;
      if (settle.Stable(c.readings[i])) stable_at = i;
    }
    EXPECT_EQ(stable_at, c.stable_at) << c.name;
  }
}

TEST(PendingQueueTurns, OneTurnPerPathGivenBackOnEveryWayOut) {
  PendingQueue queue(10s, QueueClock());
  ASSERT_TRUE(queue.Enter("a/meta.json", Origin::kEvent));
  EXPECT_FALSE(queue.Enter("a/meta.json", Origin::kFound)) << "a second event must not start a second wait";
  EXPECT_EQ(queue.OriginOf("a/meta.json"), Origin::kEvent);
  EXPECT_TRUE(queue.Enter("b/meta.json", Origin::kFound));

  // A step that throws gives the turn back; one that hands it on keeps it.
  const std::string path = "a/meta.json";
  try {
    PendingTurn turn(queue, path);
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(queue.Find("a/meta.json"), std::nullopt) << "nothing failed, so nothing is kept";
  ASSERT_TRUE(queue.Enter("a/meta.json", Origin::kEvent));
  {
    PendingTurn turn(queue, path);
    turn.HandedOn();
  }
  EXPECT_FALSE(queue.Enter("a/meta.json", Origin::kEvent));

  // A failure ends the turn and is kept; the retry's turn starts afresh.
  ASSERT_TRUE(queue.Failed("a/meta.json", "not parsable", 3));
  ASSERT_TRUE(queue.Enter("a/meta.json", Origin::kFound));
  EXPECT_FALSE(queue.SecondReading("a/meta.json"));
  EXPECT_FALSE(queue.Settled("a/meta.json", 3));
  EXPECT_TRUE(queue.SecondReading("a/meta.json"));
  queue.Release("a/meta.json");
  auto kept = queue.Find("a/meta.json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->why, "not parsable");
  EXPECT_EQ(kept->tries, 1);
  queue.Forget("a/meta.json");
  EXPECT_EQ(queue.Find("a/meta.json"), std::nullopt);
  queue.Release("b/meta.json");
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(PendingQueueRetries, DelaysDoubleUpToAnHourThenWaitForAChange) {
  struct Case {
    std::chrono::milliseconds first;
    std::vector<std::chrono::minutes> delays;  // of the tries that get a retry
  } cases[] = {
      {60s, {1min, 2min, 4min, 8min, 16min, 32min, 60min, 60min}},
      {25min, {25min, 50min, 60min, 60min, 60min, 60min, 60min, 60min}},
  };
  for (const auto& c : cases) {
    auto clock = QueueClock();
    PendingQueue queue(c.first, clock);
    const auto size = [] { return std::optional<std::int64_t>(40); };
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
      auto delay = queue.Failed("r/meta.json", "store restarting", 40);
      ASSERT_TRUE(delay) << "try " << i + 1;
      EXPECT_EQ(*delay, c.delays[i]) << "try " << i + 1;
      // A walk leaves it to its retry until that is due.
      clock->Advance(*delay - 1s);
      EXPECT_TRUE(queue.Waiting("r/meta.json", size)) << "try " << i + 1;
      clock->Advance(1s);
      EXPECT_FALSE(queue.Waiting("r/meta.json", size)) << "try " << i + 1;
    }
    EXPECT_EQ(queue.Failed("r/meta.json", "store restarting", 40), std::nullopt) << "past the last try";
    clock->Advance(24h);
    EXPECT_TRUE(queue.Waiting("r/meta.json", size)) << "unchanged, it is not tried again";
    EXPECT_FALSE(queue.Waiting("r/meta.json", [] { return std::optional<std::int64_t>(41); }));
    EXPECT_FALSE(queue.Waiting("r/meta.json", [] { return std::optional<std::int64_t>(); })) << "gone";
    // Written again: its tries start again.
    EXPECT_EQ(queue.Failed("r/meta.json", "not parsable", 41), c.delays[0]);
    EXPECT_EQ(queue.Find("r/meta.json")->tries, 1);
  }
}

TEST(PendingQueueRetries, NothingToStoreWaitsForAChangeAndUnknownPathsNever) {
  auto clock = QueueClock();
  PendingQueue queue(10s, clock);
  int size_reads = 0;
  EXPECT_FALSE(queue.Waiting("new.json", [&] {
    ++size_reads;
    return std::optional<std::int64_t>(1);
  }));
  ASSERT_TRUE(queue.Enter("x/info.json", Origin::kEvent));
  EXPECT_FALSE(queue.Waiting("x/info.json", [&] {
    ++size_reads;
    return std::optional<std::int64_t>(1);
  })) << "in its first wait: the walk's own entry is refused by Enter, not here";
  EXPECT_EQ(size_reads, 0) << "a file with no failure is never stat'ed for it";
  queue.Park("x/info.json", "nothing to store", 9);
  EXPECT_TRUE(queue.Waiting("x/info.json", [] { return std::optional<std::int64_t>(9); }));
  EXPECT_FALSE(queue.Waiting("x/info.json", [] { return std::optional<std::int64_t>(12); }));
  EXPECT_TRUE(queue.Enter("x/info.json", Origin::kFound)) << "a parked file may be ingested again";
}

}  // namespace
}  // namespace watchertest
