// Stop, Close and leases: a stopped server takes nothing new; Close puts
// tasks it cut short back without spending a retry; a renewed lease keeps a
// long task to one run; a lost lease fences the late answer; a worker
// killed mid-task loses nothing.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/subprocess.h"
#include "tq_fixture.h"

namespace tqtest {
namespace {

using tools::request::Context;
using tools::taskqueue::Server;

constexpr const char* kChildPrefixEnv = "STELVO_TQ_CHILD_PREFIX";

TEST_F(QueueTest, StoppedServerFinishesItsTaskButTakesNoNewOne) {
  Calls started, finished;
  Server server(FastServer(options_, 2));
  server.Handle("t", [&](const Context&, const Task& t) -> framework::errors::Status {
    started.Add(t);
    std::this_thread::sleep_for(300ms);
    finished.Add(t);
    return {};
  });
  ASSERT_TRUE(server.Start());
  auto first = Enqueue("t", "first");
  ASSERT_TRUE(started.WaitFor(1));
  server.Stop();
  Enqueue("t", "second");
  ASSERT_TRUE(finished.WaitFor(1));
  std::this_thread::sleep_for(500ms);  // a few idle waits
  EXPECT_EQ(started.Count(), 1u);
  auto c = Counts();
  EXPECT_EQ(c.pending, 1);
  EXPECT_EQ(c.active, 0);
  EXPECT_FALSE(redis_->Exists(options_.prefix + "task:" + first).value_or(true));
  server.Close();
}

TEST_F(QueueTest, CloseCancelsRunningTasksAndPutsThemBackWithRetriesUnspent) {
  auto opt = FastServer(options_, 2);
  Calls started;
  std::atomic<bool> release{false};
  auto server = std::make_unique<Server>(opt);
  // One handler gives up when its context ends (as an upload does), the
  // other ignores it and outlives the grace.
  server->Handle("t:cancellable", [&](const Context& ctx, const Task& t) -> framework::errors::Status {
    started.Add(t);
    while (!ctx.Done()) std::this_thread::sleep_for(5ms);
    return framework::errors::Fail(ctx.Err());
  });
  server->Handle("t:stubborn", [&](const Context&, const Task& t) -> framework::errors::Status {
    started.Add(t);
    while (!release) std::this_thread::sleep_for(5ms);
    return {};
  });
  auto a = Enqueue("t:cancellable", "{}", 0ms, 1);
  auto b = Enqueue("t:stubborn", "{}", 0ms, 0);
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(started.WaitFor(2));
  server->Close();
  for (const auto& id : {a, b}) {
    auto info = Info(id);
    EXPECT_EQ(info.state, "pending") << id;
    EXPECT_EQ(info.task.retried, 0) << id;
    EXPECT_EQ(info.last_error, "") << id;
  }
  EXPECT_EQ(Counts().pending, 2);
  // The stubborn handler's late success is no longer the task's answer.
  release = true;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Counts().pending, 2);
  server.reset();

  // A new server runs both again.
  Calls again;
  Server next(opt);
  for (const char* type : {"t:cancellable", "t:stubborn"}) {
    next.Handle(type, [&](const Context&, const Task& t) -> framework::errors::Status {
      again.Add(t);
      return {};
    });
  }
  ASSERT_TRUE(next.Start());
  ASSERT_TRUE(again.WaitFor(2));
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    auto c = Counts();
    return c.pending + c.active + c.retry + c.archived == 0;
  }));
}

TEST_F(QueueTest, RenewedLeaseKeepsALongTaskToOneRun) {
  auto opt = FastServer(options_, 2);
  opt.lease = 300ms;
  opt.heartbeat = 50ms;
  Calls calls;
  Server server(opt);
  server.Handle("t:long", [&](const Context&, const Task& t) -> framework::errors::Status {
    calls.Add(t);
    std::this_thread::sleep_for(1200ms);  // four leases
    return {};
  });
  auto id = Enqueue("t:long", "{}", 0ms, 3);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !redis_->Exists(options_.prefix + "task:" + id).value_or(true); }));
  EXPECT_EQ(calls.Count(), 1u);
}

TEST_F(QueueTest, LeasesRunOnTheRedisServersClock) {
  auto opt = FastServer(options_, 2);
  Calls calls;
  std::atomic<std::int64_t> lease_left_ms{-1};
  Server server(opt);
  server.Handle("t", [&](const Context&, const Task& t) -> framework::errors::Status {
    calls.Add(t);
    std::this_thread::sleep_for(600ms);  // several forwarder passes
    // The lease is measured on the Redis server's clock, which every worker
    // shares: a worker whose own clock steps cannot see it as run out.
    auto score = redis_->Do({"ZSCORE", options_.prefix + "queue:default:active", t.id});
    auto time = redis_->Do({"TIME"});
    if (score && time && time->elements.size() == 2) {
      std::int64_t now = std::stoll(time->elements[0].str) * 1000 + std::stoll(time->elements[1].str) / 1000;
      lease_left_ms = static_cast<std::int64_t>(std::stod(score->str)) - now;
    }
    return {};
  });
  auto id = Enqueue("t", "{}", 0ms, 3);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !redis_->Exists(options_.prefix + "task:" + id).value_or(true); }));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(calls.Count(), 1u);
  EXPECT_EQ(calls.All()[0].retried, 0);
  EXPECT_GT(lease_left_ms.load(), 0);
  EXPECT_LE(lease_left_ms.load(), 3000);
}

TEST_F(QueueTest, AnswerAfterTheLeaseWasLostIsIgnored) {
  auto opt = FastServer(options_, 2);
  opt.lease = 300ms;
  opt.heartbeat = 60s;  // never renewed: the lease runs out under the first run
  Calls calls, first_done;
  Server server(opt);
  server.Handle("t", [&](const Context&, const Task& t) -> framework::errors::Status {
    calls.Add(t);
    if (t.retried == 0) {
      std::this_thread::sleep_for(800ms);
      first_done.Add(t);
      return framework::errors::Fail("late failure of the first run");
    }
    return {};
  });
  auto id = Enqueue("t", "{}", 0ms, 1);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(calls.WaitFor(2));            // run again once the lease expired
  EXPECT_EQ(calls.All().at(1).retried, 1);  // the lost lease counted as a failure
  ASSERT_TRUE(first_done.WaitFor(1));
  std::this_thread::sleep_for(200ms);
  // The second run completed the task; the first run's late failure
  // neither brings it back nor archives it.
  EXPECT_FALSE(redis_->Exists(options_.prefix + "task:" + id).value_or(true));
  auto c = Counts();
  EXPECT_EQ(c.retry + c.archived + c.pending + c.active, 0);
  EXPECT_EQ(calls.Count(), 2u);
}

// The child side of the crash test: a worker whose handler marks that it
// started and then hangs until the parent kills the process.
TEST(TaskQueueCrashChild, Worker) {
  const char* prefix = std::getenv(kChildPrefixEnv);
  if (prefix == nullptr) GTEST_SKIP() << "runs only as the child of WorkerKilledMidTaskLosesNoTask";
  tools::taskqueue::Options o{SharedEndpoint(), prefix};
  auto opt = FastServer(o, 1);
  opt.lease = 1s;
  tools::db::RedisClient redis(o.endpoint, {});
  Server server(opt);
  server.Handle("t:crash", [&](const Context&, const Task& t) -> framework::errors::Status {
    (void)redis.Set(std::string(prefix) + "child-started", t.id);
    for (;;) std::this_thread::sleep_for(1s);
  });
  ASSERT_TRUE(server.Start());
  std::this_thread::sleep_for(60s);
}

TEST_F(QueueTest, WorkerKilledMidTaskLosesNoTask) {
  auto id = Enqueue("t:crash", "{}", 0ms, 1);
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto child = testsupport::Spawn({self, "--gtest_filter=TaskQueueCrashChild.Worker"},
                                  {std::string(kChildPrefixEnv) + "=" + options_.prefix});
  bool started =
      testsupport::WaitUntil([&] { return redis_->Get(options_.prefix + "child-started").value_or("") == id; }, 20s);
  ::kill(child.pid, SIGKILL);
  auto end = testsupport::Wait(child);
  ASSERT_TRUE(started) << child.Out() << child.Err();
  EXPECT_EQ(end.status, 128 + SIGKILL);
  EXPECT_EQ(Info(id).state, "active");  // the dead worker's lease still stands

  Calls calls;
  Server server(FastServer(options_, 1));
  server.Handle("t:crash", [&](const Context&, const Task& t) -> framework::errors::Status {
    calls.Add(t);
    return {};
  });
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(calls.WaitFor(1, 10s));
  auto t = calls.All().at(0);
  EXPECT_EQ(t.id, id);
  EXPECT_EQ(t.retried, 1);  // the killed run counts as a failed attempt
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !redis_->Exists(options_.prefix + "task:" + id).value_or(true); }));
}

TEST_F(QueueTest, StartTwiceOrAfterCloseFails) {
  Server server(FastServer(options_, 1));
  ASSERT_TRUE(server.Start());
  EXPECT_FALSE(server.Start());
  server.Close();
  server.Close();  // a second Close does nothing
  Server closed(FastServer(options_, 1));
  closed.Close();
  EXPECT_FALSE(closed.Start());
}

TEST_F(QueueTest, RunReturnsOnceClosed) {
  Server server(FastServer(options_, 1));
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    EXPECT_TRUE(server.Run());
    returned = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned);
  server.Close();
  runner.join();
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace tqtest
