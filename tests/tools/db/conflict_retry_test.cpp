/*
 * Checks that work ended by a transaction conflict is run again, within a bounded number of tries
 * and with growing pauses. The first tests drive the retry loop and its pauses directly, without a
 * database. The last one provokes a real deadlock between two threads on each server and checks
 * that the losing transaction is repeated as a whole.
 */
#include "tools/db/conflict_retry.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "sql_fixture.h"

namespace {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Status;
using tools::db::ConflictRetry;
using tools::db::Executor;
using namespace std::chrono_literals;

// Carries kTransactionConflict, which the "syntax error" case below lacks; that separates an error
// worth another run from a final one.
Status Conflict() { return Fail(Error("Deadlock found", std::string(tools::db::kTransactionConflict))); }

TEST(ConflictRetry, RunsAgainOnlyOnConflictsAndAtMostItsTries) {
  struct Case {
    const char* name;
    int conflicts_first;  // conflicts before the answer
    Status answer;
    int want_runs;
    bool want_ok;
  };
  const Case cases[] = {
      {"success at once", 0, {}, 1, true},
      {"two conflicts, then success", 2, {}, 3, true},
      {"another error is answered at once", 0, Fail("syntax error"), 1, false},
      {"conflicts past the bound", 100, {}, 4, false},
  };
  ConflictRetry retry{.tries = 4, .first_pause = 1ms, .longest_pause = 2ms};
  for (const auto& c : cases) {
    int runs = 0;
    // With two conflicts first, runs 1 and 2 fail and run 3 gives the answer. The bound counts the
    // first run too, so endless conflicts stop after 4 and the conflict is returned.
    Status st = tools::db::RunRetryingConflicts(
        retry, [&]() -> Status { return ++runs <= c.conflicts_first ? Conflict() : c.answer; });
    EXPECT_EQ(runs, c.want_runs) << c.name;
    EXPECT_EQ(st.has_value(), c.want_ok) << c.name;
  }
}

TEST(ConflictRetry, PausesGrowWithinTheirBounds) {
  ConflictRetry retry{.tries = 10, .first_pause = 4ms, .longest_pause = 20ms};
  // Repeated because a pause may fall anywhere from half its bound to the whole. The bound doubles
  // from 4 ms before try 2 to 8 ms before try 3; before try 9 it would be 512 ms but is held at 20
  // ms.
  for (int i = 0; i < 50; ++i) {
    EXPECT_GE(retry.PauseBefore(2), 2ms);
    EXPECT_LE(retry.PauseBefore(2), 4ms);
    EXPECT_GE(retry.PauseBefore(3), 4ms);
    EXPECT_LE(retry.PauseBefore(3), 8ms);
    EXPECT_GE(retry.PauseBefore(9), 10ms);
    EXPECT_LE(retry.PauseBefore(9), 20ms);
  }
}

class ConflictRetrySql : public dbtest::SqlTest {};

// Two transactions take two rows in opposite orders: the server ends one as
// the deadlock victim, which runs again whole; both changes land once.
TEST_P(ConflictRetrySql, ADeadlockVictimRunsAgainWhole) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->Exec("CREATE TABLE pair_rows (id INT PRIMARY KEY, n INT NOT NULL)"));
  ASSERT_TRUE(e->Exec("INSERT INTO pair_rows (id, n) VALUES (1, 0), (2, 0)"));
  std::barrier both_hold_one(2);
  std::atomic<int> runs{0};
  auto crosswise = [&](int first, int second) {
    // Lives outside the transaction body so that it outlasts a rerun. A victim that waited at the
    // barrier again would hang, its partner having already passed.
    bool met = false;
    return e->Transaction([&, first, second](Executor& tx) -> Status {
      ++runs;
      if (auto n = tx.Exec("UPDATE pair_rows SET n = n + 1 WHERE id = ?", {first}); !n) return Fail(n.error());
      if (!met) {  // only the first run of each meets the other
        met = true;
        both_hold_one.arrive_and_wait();
      }
      if (auto n = tx.Exec("UPDATE pair_rows SET n = n + 10 WHERE id = ?", {second}); !n) return Fail(n.error());
      return {};
    });
  };
  Status a, b;
  std::thread ta([&] { a = crosswise(1, 2); });
  std::thread tb([&] { b = crosswise(2, 1); });
  ta.join();
  tb.join();
  EXPECT_TRUE(a) << a.error().Text();
  EXPECT_TRUE(b) << b.error().Text();
  EXPECT_EQ(runs.load(), 3);  // one victim, run again once
  auto rows = e->Query("SELECT n FROM pair_rows ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Each row gets 1 from one transaction and 10 from the other. Had the victim's first update
  // survived its rollback, one row would hold 12.
  EXPECT_EQ((*rows)[0].Int("n"), 11);
  EXPECT_EQ((*rows)[1].Int("n"), 11);
}

INSTANTIATE_TEST_SUITE_P(Engines, ConflictRetrySql, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
