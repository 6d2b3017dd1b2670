// Delivery: due tasks reach a worker at once (woken, not polled), delayed
// ones after their delay, group labels hold nothing back, and no more than
// the configured number of handlers run at once.
#include <set>
#include <thread>

#include "tq_fixture.h"

namespace tqtest {
namespace {

using tools::request::Context;
using tools::taskqueue::Server;
using Clock = std::chrono::steady_clock;

TEST_F(QueueTest, DueTaskIsDeliveredWithItsFieldsByAWakeUpNotAPoll) {
  auto opt = FastServer(options_);
  // The next look without a wake-up would come about 19.7 s after the enqueue below, so a delivery
  // within the 5 s wait can only come from being woken.
  opt.idle_wait = 20s;  // an idle worker only looks again when woken
  Calls calls;
  // Written by the handler's thread and read by the test's. The handler sets it before calls.Add,
  // and the test reads it only after WaitFor, so that order has to stay.
  Clock::time_point called;
  Server server(opt);
  server.Handle("t:echo", [&](const Context&, const Task& t) -> framework::errors::Status {
    called = Clock::now();
    calls.Add(t);
    return {};
  });
  ASSERT_TRUE(server.Start());
  std::this_thread::sleep_for(300ms);  // the workers are blocked, waiting

  // The length is passed because a plain C string would end at the zero byte after "bin". The text
  // has 16 bytes, so 17 takes in the literal's closing zero too, and both zeros must come back.
  const std::string payload("bin\0ary\r\n{\"a\":1}", 17);
  tools::taskqueue::Client client(options_);
  auto start = Clock::now();
  auto id = client.Enqueue("t:echo", payload, 0ms, 3, "netdisk:upload");
  ASSERT_TRUE(id) << id.error().Text();
  ASSERT_TRUE(calls.WaitFor(1, 5s));
  EXPECT_LT(called - start, 5s);

  auto t = calls.All().at(0);
  EXPECT_EQ(t.id, *id);
  EXPECT_EQ(t.id.size(), 32u);
  EXPECT_EQ(t.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(t.type, "t:echo");
  EXPECT_EQ(t.payload, payload);
  EXPECT_EQ(t.queue, "default");
  EXPECT_EQ(t.group, "netdisk:upload");
  EXPECT_EQ(t.max_retry, 3);
  EXPECT_EQ(t.retried, 0);

  // Success removes the task.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Counts().active == 0; }));
  auto c = Counts();
  // No active task alone would also hold for one that had failed and moved on, so the other states
  // must be empty as well.
  EXPECT_EQ(c.pending + c.scheduled + c.retry + c.archived, 0);
  // value_or(true) turns a failed Redis query into "still there", so an error cannot pass for a
  // removed task.
  EXPECT_EQ(redis_->Exists(options_.prefix + "task:" + *id).value_or(true), false);
}

TEST_F(QueueTest, NegativeDelayIsDueAtOnceAndIdsDiffer) {
  tools::taskqueue::Client client(options_);
  std::set<std::string> ids;
  // No server runs here, so each task stays in the state Enqueue gave it. -5000 ms and -1 ms must
  // end up pending just like 0 ms.
  for (auto d : {-5000ms, 0ms, -1ms}) {
    auto id = client.Enqueue("t:x", "{}", d, 0, "default");
    ASSERT_TRUE(id) << id.error().Text();
    ids.insert(*id);
  }
  // The set drops duplicates, so a repeated id would leave fewer than three.
  EXPECT_EQ(ids.size(), 3u);
  auto c = Counts();
  EXPECT_EQ(c.pending, 3);
  EXPECT_EQ(c.scheduled, 0);
}

TEST_F(QueueTest, BadEnqueueArgumentsAreRefused) {
  tools::taskqueue::Client client(options_);
  // Each call has one bad argument: an empty type, then a retry limit of -1, then an empty queue
  // name.
  EXPECT_FALSE(client.Enqueue("", "{}", 0ms, 0, "g"));
  EXPECT_FALSE(client.Enqueue("t", "{}", 0ms, -1, "g"));
  EXPECT_FALSE(client.Enqueue("t", "{}", 0ms, 0, "g", ""));
  auto c = Counts();
  EXPECT_EQ(c.pending + c.scheduled, 0);
}

TEST_F(QueueTest, ClientConnectsOnFirstUseOnly) {
  tools::taskqueue::Options nowhere = options_;
  nowhere.endpoint.port = testsupport::FreeLoopbackPort();
  tools::taskqueue::Client client(nowhere);  // no server there: building it is fine
  auto id = client.Enqueue("t", "{}", 0ms, 0, "g");
  ASSERT_FALSE(id);
  // Only the leading text is compared, since what follows it depends on how the connection failed.
  EXPECT_NE(id.error().Text().find("enqueue task error: "), std::string::npos) << id.error().Text();
}

TEST_F(QueueTest, DelayedTaskRunsAfterItsDelayNotBefore) {
  Calls calls;
  Clock::time_point called;
  Server server(FastServer(options_));
  server.Handle("t:later", [&](const Context&, const Task& t) -> framework::errors::Status {
    called = Clock::now();
    calls.Add(t);
    return {};
  });
  ASSERT_TRUE(server.Start());
  auto start = Clock::now();
  Enqueue("t:later", "{}", 800ms, 1, "baidu:refresh_token");
  // Has to be read within the 800 ms delay, before the task falls due and leaves this state.
  EXPECT_EQ(Counts().scheduled, 1);
  ASSERT_TRUE(calls.WaitFor(1, 10s));
  // Allows 10 ms of slack below the delay. The start is taken before Enqueue, so the time the call
  // itself needs can only lengthen the measured span.
  EXPECT_GE(called - start, 790ms);
  EXPECT_LT(called - start, 800ms + 5s);
  EXPECT_EQ(calls.All().at(0).group, "baidu:refresh_token");
}

TEST_F(QueueTest, TasksOfOneGroupRunSideBySide) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  // Two workers are the least that can pass: with one, the first handler would wait out its 5 s
  // alone and fail.
  Server server(FastServer(options_, 2));
  server.Handle("t:grouped", [&](const Context&, const Task&) -> framework::errors::Status {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    // Both must be running for either to finish: a group that held the
    // second one back would leave this waiting.
    if (!cv.wait_for(lock, 5s, [&] { return started >= 2; })) return framework::errors::Fail("held back");
    return {};
  });
  ASSERT_TRUE(server.Start());
  // With a retry limit of 0, a single "held back" failure archives the task, and the archived
  // count at the end shows it.
  Enqueue("t:grouped", "1", 0ms, 0, "netdisk:upload");
  Enqueue("t:grouped", "2", 0ms, 0, "netdisk:upload");
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    auto c = Counts();
    return c.pending + c.active == 0;
  }));
  EXPECT_EQ(Counts().archived, 0);
}

TEST_F(QueueTest, AtMostConcurrencyHandlersRunAtOnce) {
  constexpr int kWorkers = 3;
  std::atomic<int> now{0}, peak{0};
  Calls calls;
  Server server(FastServer(options_, kWorkers));
  server.Handle("t:slow", [&](const Context&, const Task& t) -> framework::errors::Status {
    int n = ++now;
    int p = peak.load();
    // Raises peak to n unless it is already as high. A failed exchange reloads p: with n = 3 and p
    // = 1, if another handler stores 2 first, p becomes 2 and the loop tries again; had it stored
    // 3, the loop would end.
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
    // Holds the slot long enough for the other workers' handlers to overlap with this one.
    std::this_thread::sleep_for(100ms);
    --now;
    calls.Add(t);
    return {};
  });
  // All twelve are queued before Start, so the workers meet a backlog and have reason to fill
  // every slot.
  for (int i = 0; i < 12; ++i) Enqueue("t:slow", std::to_string(i));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(calls.WaitFor(12, 20s));
  // Equality checks both sides: never more than three at once, and three really were reached.
  EXPECT_EQ(peak.load(), kWorkers);
  EXPECT_EQ(calls.Count(), 12u);
}

TEST_F(QueueTest, WeightedQueuesAreAllServed) {
  auto opt = FastServer(options_, 2);
  opt.queues = {{"default", 10}, {"low", 1}};
  Calls calls;
  Server server(opt);
  server.Handle("t", [&](const Context&, const Task& t) -> framework::errors::Status {
    calls.Add(t);
    return {};
  });
  tools::taskqueue::Client client(options_);
  // The last argument names the queue. The server serves both, and the lighter one must get its
  // turn despite its weight of 1 against 10.
  ASSERT_TRUE(client.Enqueue("t", "{}", 0ms, 0, "g", "low"));
  ASSERT_TRUE(client.Enqueue("t", "{}", 0ms, 0, "g", "default"));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(calls.WaitFor(2));
  std::set<std::string> queues;
  for (const auto& t : calls.All()) queues.insert(t.queue);
  // A set has no order of arrival, so the test does not fix which queue is served first.
  EXPECT_EQ(queues, (std::set<std::string>{"default", "low"}));
}

}  // namespace
}  // namespace tqtest
