#pragma once
// Queue tests run on the shared Redis, database 2, each under a key prefix
// of its own that TearDown removes. Periods are short so that nothing waits
// for the production lease, back-off or idle wait.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/services.h"
#include "support/subprocess.h"
#include "tools/db/redis_client.h"
#include "tools/taskqueue/client.h"
#include "tools/taskqueue/inspector.h"
#include "tools/taskqueue/server.h"

namespace tqtest {

using namespace std::chrono_literals;
using tools::taskqueue::Task;

inline constexpr int kTestDb = 2;

inline tools::db::RedisEndpoint SharedEndpoint() {
  auto s = testsupport::Redis();
  tools::db::RedisEndpoint ep;
  ep.host = s.host;
  ep.port = s.port;
  ep.password = s.password;
  ep.db = kTestDb;
  return ep;
}

inline std::string UniquePrefix() {
  static std::atomic<int> counter{0};
  return fmt::format("stelvo:tqtest:{}:{}:", getpid(), counter++);
}

inline tools::taskqueue::ServerOptions FastServer(const tools::taskqueue::Options& redis, int concurrency = 4) {
  tools::taskqueue::ServerOptions o;
  o.redis = redis;
  o.concurrency = concurrency;
  o.lease = 3s;
  o.heartbeat = 100ms;
  o.forward_period = 50ms;
  o.idle_wait = 200ms;
  o.error_pause = 50ms;
  o.shutdown_grace = 300ms;
  o.backoff = [](int) { return 20ms; };
  return o;
}

// Calls of handlers as the tests see them. Declare it, like everything else
// a handler touches, before the Server: the server's destructor joins the
// workers, which may still be inside Add when a waiting test has moved on.
class Calls {
 public:
  void Add(const Task& t) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(t);
    }
    cv_.notify_all();
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return calls_.size();
  }
  std::vector<Task> All() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Task> calls_;
};

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.endpoint = SharedEndpoint();
    options_.prefix = UniquePrefix();
    redis_ = std::make_shared<tools::db::RedisClient>(options_.endpoint, tools::db::RedisOptions{});
    ASSERT_TRUE(redis_->Ping()) << "the shared Redis is required";
  }
  void TearDown() override {
    auto keys = redis_->Do({"KEYS", options_.prefix + "*"});
    if (keys && !keys->elements.empty()) {
      std::vector<std::string> names;
      for (const auto& k : keys->elements) names.push_back(k.str);
      (void)redis_->Del(names);
    }
  }

  tools::taskqueue::QueueCounts Counts(const std::string& queue = "default") {
    tools::taskqueue::Inspector in(options_);
    auto c = in.Counts(queue);
    EXPECT_TRUE(c) << c.error().Text();
    return c.value_or(tools::taskqueue::QueueCounts{});
  }
  tools::taskqueue::TaskInfo Info(const std::string& id) {
    tools::taskqueue::Inspector in(options_);
    auto t = in.GetTask(id);
    EXPECT_TRUE(t) << t.error().Text();
    return t.value_or(tools::taskqueue::TaskInfo{});
  }
  std::string Enqueue(std::string_view type, std::string_view payload = "{}", std::chrono::milliseconds delay = 0ms,
                      int max_retry = 0, std::string_view group = "default") {
    tools::taskqueue::Client client(options_);
    auto id = client.Enqueue(type, payload, delay, max_retry, group);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }

  tools::taskqueue::Options options_;
  std::shared_ptr<tools::db::RedisClient> redis_;
};

}  // namespace tqtest
