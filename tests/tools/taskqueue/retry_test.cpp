// Failures: retries up to the task's limit, then the task is kept as
// failed with its last error; unknown types and thrown exceptions fail the
// attempt like an error; the archive is bounded.
#include <stdexcept>
#include <thread>

#include "tq_fixture.h"

namespace tqtest {
namespace {

using tools::request::Context;
using tools::taskqueue::Server;

TEST_F(QueueTest, FailedTaskIsRetriedUpToItsLimitThenArchivedWithItsLastError) {
  struct Case {
    int max_retry;
    // One first run plus max_retry further ones, so always max_retry + 1.
    size_t calls;
  };
  std::map<std::string, Calls> calls;  // by payload
  // Guards the map, since handlers on several workers may look up their entries at once.
  std::mutex mu;
  Server server(FastServer(options_));
  server.Handle("t:fail", [&](const Context&, const Task& t) -> framework::errors::Status {
    Calls* c;
    {
      std::lock_guard lock(mu);
      // The pointer stays good after the lock is released, because std::map does not move its
      // elements when others are inserted.
      c = &calls[t.payload];
    }
    c->Add(t);
    // retried counts the failures before this run, so the first run says "attempt 1 failed".
    return framework::errors::Fail(fmt::format("attempt {} failed", t.retried + 1));
  });
  const std::vector<Case> cases{{0, 1}, {1, 2}, {5, 6}};
  std::map<std::string, std::string> ids;
  for (const auto& c : cases) {
    // The retry limit doubles as the payload, which is how the handler finds the right record for
    // each case.
    std::string payload = std::to_string(c.max_retry);
    {
      std::lock_guard lock(mu);
      calls[payload];
    }
    ids[payload] = Enqueue("t:fail", payload, 0ms, c.max_retry);
  }
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Counts().archived == 3; }, 15s));
  std::this_thread::sleep_for(200ms);  // no further attempt comes
  for (const auto& c : cases) {
    std::string payload = std::to_string(c.max_retry);
    SCOPED_TRACE("max retry " + payload);
    auto all = calls[payload].All();
    ASSERT_EQ(all.size(), c.calls);
    // Run i must see exactly i earlier failures, so no attempt is skipped or counted twice.
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].retried, static_cast<int>(i));
    auto info = Info(ids[payload]);
    EXPECT_EQ(info.state, "archived");
    EXPECT_EQ(info.last_error, fmt::format("attempt {} failed", c.calls));
    // The last failure is counted as well: with a limit of 5 there are six runs, the stored error
    // is "attempt 6 failed" and retried ends at 6, one above the limit.
    EXPECT_EQ(info.task.retried, static_cast<int>(c.calls));
  }
  auto c = Counts();
  EXPECT_EQ(c.pending + c.retry + c.active + c.scheduled, 0);
  tools::taskqueue::Inspector in(options_);
  auto archived = in.Archived();
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->size(), 3u);
}

TEST_F(QueueTest, RetrySucceedsAfterAFailureAndRemovesTheTask) {
  Calls calls;
  Server server(FastServer(options_));
  server.Handle("t:flaky", [&](const Context&, const Task& t) -> framework::errors::Status {
    calls.Add(t);
    if (t.retried == 0) return framework::errors::Fail("first try fails");
    return {};
  });
  auto id = Enqueue("t:flaky", "{}", 0ms, 1);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(calls.WaitFor(2));
  // WaitFor returns while the second run may still be inside its handler, so the removal has to be
  // waited for. A failed query counts as "still there" and keeps the wait going.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !redis_->Exists(options_.prefix + "task:" + id).value_or(true); }));
  EXPECT_EQ(Counts().archived, 0);
}

TEST_F(QueueTest, UnknownTypeAndThrownExceptionFailTheTaskWithTheirText) {
  Server server(FastServer(options_));
  server.Handle("t:throws", [](const Context&, const Task&) -> framework::errors::Status {
    throw std::runtime_error("boom in handler");
  });
  // No handler is registered for this type. With a limit of 0 the first failure archives the task,
  // so its error text can be read at once.
  auto unknown = Enqueue("t:nobody", "{}", 0ms, 0);
  auto thrower = Enqueue("t:throws", "{}", 0ms, 0);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Counts().archived == 2; }));
  // The text names the task's type, while for an exception it is what() unchanged.
  EXPECT_EQ(Info(unknown).last_error, "handler not found for task \"t:nobody\"");
  EXPECT_EQ(Info(thrower).last_error, "boom in handler");
}

TEST_F(QueueTest, ArchiveKeepsOnlyTheNewestFailures) {
  auto opt = FastServer(options_, 1);
  // One less than the number of failures below, so exactly one task has to be dropped.
  opt.archive_max = 2;
  Server server(opt);
  server.Handle("t:fail", [](const Context&, const Task&) -> framework::errors::Status {
    std::this_thread::sleep_for(5ms);  // distinct failure times
    return framework::errors::Fail("no");
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Enqueue("t:fail", std::to_string(i)));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    auto c = Counts();
    return c.pending + c.active == 0;
  }));
  // Three failed and two are kept. The dropped task loses its own record too, not just its place
  // in the archive, as the next check shows.
  EXPECT_EQ(Counts().archived, 2);
  // One worker takes them in order: the first failure is the oldest.
  EXPECT_FALSE(redis_->Exists(options_.prefix + "task:" + ids[0]).value_or(true));
  EXPECT_EQ(Info(ids[2]).state, "archived");
}

}  // namespace
}  // namespace tqtest
