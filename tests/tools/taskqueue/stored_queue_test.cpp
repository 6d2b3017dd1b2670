// Tasks outlive upgrades: a queue as an earlier release left it in Redis
// (its task hashes, lists and sets written field by field below) is served
// by the current scripts, including a hash that lost some of its fields.
#include "tq_fixture.h"

namespace tqtest {
namespace {

using tools::request::Context;
using tools::taskqueue::Server;

class StoredQueueTest : public QueueTest {
 protected:
  void StoreTask(const std::string& id, std::vector<std::string> fields) {
    std::vector<std::string> hset{"HSET", options_.prefix + "task:" + id};
    hset.insert(hset.end(), fields.begin(), fields.end());
    ASSERT_TRUE(redis_->Do(hset));
  }
  void Run(const std::vector<std::string>& argv) { ASSERT_TRUE(redis_->Do(argv)); }
  std::string Key(const std::string& rest) { return options_.prefix + rest; }
};

TEST_F(StoredQueueTest, TasksStoredByAnEarlierReleaseAreServed) {
  const std::string payload("old\0bytes", 9);
  StoreTask("a1", {"type", "t:old", "payload", payload, "queue", "default", "group", "g:old", "max_retry", "4",
                   "retried", "2", "enqueued_at", "1700000000000", "state", "pending"});
  Run({"RPUSH", Key("queue:default:pending"), "a1"});
  StoreTask("b2", {"type", "t:old", "payload", "due", "queue", "default", "group", "default", "max_retry", "0",
                   "retried", "0", "enqueued_at", "1700000000000", "state", "scheduled"});
  Run({"ZADD", Key("queue:default:scheduled"), "1700000001000", "b2"});
  // Trimmed by hand to its type and queue: the rest reads as empty or 0.
  StoreTask("c3", {"type", "t:old", "queue", "default", "state", "pending"});
  Run({"RPUSH", Key("queue:default:pending"), "c3"});

  Calls calls;
  Server server(FastServer(options_, 1));
  server.Handle("t:old", [&](const Context&, const Task& t) -> framework::errors::Status {
    calls.Add(t);
    return {};
  });
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(calls.WaitFor(3));
  std::map<std::string, Task> by_id;
  for (const auto& t : calls.All()) by_id[t.id] = t;
  ASSERT_EQ(by_id.size(), 3u);

  const Task& a = by_id["a1"];
  EXPECT_EQ(a.payload, payload);
  EXPECT_EQ(a.queue, "default");
  EXPECT_EQ(a.group, "g:old");
  EXPECT_EQ(a.max_retry, 4);
  EXPECT_EQ(a.retried, 2);
  EXPECT_EQ(by_id["b2"].payload, "due");
  const Task& c = by_id["c3"];
  EXPECT_EQ(c.payload, "");
  EXPECT_EQ(c.group, "");
  EXPECT_EQ(c.max_retry, 0);
  EXPECT_EQ(c.retried, 0);

  // Completed as usual: nothing is left behind.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    auto n = Counts();
    return n.pending + n.scheduled + n.active == 0;
  }));
  for (const char* id : {"a1", "b2", "c3"}) EXPECT_FALSE(redis_->Exists(Key(std::string("task:") + id)).value_or(true));
}

}  // namespace
}  // namespace tqtest
