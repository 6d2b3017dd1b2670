// A Redis restart under a running server: tasks enqueued before it (due or
// still scheduled) are kept by the persisting server and run afterwards,
// and the clients reconnect on their own.
#include <signal.h>

#include <set>
#include <thread>

#include "support/subprocess.h"
#include "tq_fixture.h"

namespace tqtest {
namespace {

using tools::request::Context;
using tools::taskqueue::Server;

// A redis-server of our own that persists every write (append-only file),
// so a restart keeps the queue.
class PersistingRedis {
 public:
  PersistingRedis() : port_(testsupport::FreeLoopbackPort()) { Start(); }
  ~PersistingRedis() { Stop(); }

  tools::taskqueue::Options Options() const {
    tools::taskqueue::Options o;
    o.endpoint.host = "127.0.0.1";
    o.endpoint.port = port_;
    o.endpoint.password = kPassword;
    o.endpoint.db = kTestDb;
    o.endpoint.connect_timeout = 500ms;
    o.prefix = "tq:";
    return o;
  }
  void Start() {
    child_ = testsupport::Spawn({"/usr/bin/env", "redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                 "--dir", dir_.path().string(), "--save", "", "--appendonly", "yes", "--appendfsync",
                                 "always", "--requirepass", kPassword});
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      tools::db::RedisClient probe(Options().endpoint, {});
      return probe.Ping().has_value();
    })) << child_.Out();
  }
  void Stop() {
    if (child_.pid <= 0) return;
    ::kill(child_.pid, SIGTERM);  // a clean shutdown flushes the append-only file
    testsupport::Wait(child_);
    child_.pid = -1;
  }

 private:
  static constexpr const char* kPassword = "private-tq-pw";
  int port_;
  testsupport::TempDir dir_;
  testsupport::Child child_;
};

TEST(TaskQueueRedisRestart, IdleServerServesTasksEnqueuedAfterTheRestart) {
  PersistingRedis redis;
  auto opt = FastServer(redis.Options(), 2);
  Calls calls;
  Server server(opt);
  server.Handle("t", [&](const Context&, const Task& t) -> framework::errors::Status {
    calls.Add(t);
    return {};
  });
  ASSERT_TRUE(server.Start());
  tools::taskqueue::Client client(redis.Options());
  ASSERT_TRUE(client.Enqueue("t", "before", 0ms, 0, "g"));
  ASSERT_TRUE(calls.WaitFor(1));

  redis.Stop();
  std::this_thread::sleep_for(300ms);  // the workers meet the dead server
  redis.Start();
  auto id = client.Enqueue("t", "after", 0ms, 0, "g");
  ASSERT_TRUE(id) << id.error().Text();
  ASSERT_TRUE(calls.WaitFor(2, 15s));
  EXPECT_EQ(calls.All().at(1).payload, "after");
}

TEST(TaskQueueRedisRestart, ScheduledAndPendingTasksSurviveARestart) {
  PersistingRedis redis;
  tools::taskqueue::Client client(redis.Options());
  auto pending = client.Enqueue("t", "pending", 0ms, 0, "g");
  auto scheduled = client.Enqueue("t", "scheduled", 1500ms, 0, "g");
  ASSERT_TRUE(pending && scheduled);

  auto opt = FastServer(redis.Options(), 2);
  Calls calls;
  std::atomic<bool> ready{false};
  Server server(opt);
  server.Handle("t", [&](const Context&, const Task& t) -> framework::errors::Status {
    if (!ready) return framework::errors::Fail("not before the restart");
    calls.Add(t);
    return {};
  });
  redis.Stop();
  ASSERT_TRUE(server.Start());  // starts while Redis is away
  std::this_thread::sleep_for(300ms);
  ready = true;
  redis.Start();
  ASSERT_TRUE(calls.WaitFor(2, 15s));
  std::set<std::string> payloads;
  for (const auto& t : calls.All()) payloads.insert(t.payload);
  EXPECT_EQ(payloads, (std::set<std::string>{"pending", "scheduled"}));
  tools::taskqueue::Inspector in(redis.Options());
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    auto c = in.Counts();
    return c && c->pending + c->scheduled + c->active + c->archived == 0;
  }));
}

}  // namespace
}  // namespace tqtest
