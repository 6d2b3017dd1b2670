#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "sql_fixture.h"
#include "support/store_sections.h"
#include "tools/db/redis_client.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using tools::db::kRedisNil;
using tools::db::RedisClient;

constexpr int kTestDb = 1;

std::string SectionYaml(const std::string& address, const std::string& password, const std::string& db) {
  return "redis:\n  address: " + dbtest::Yq(address) + "\n  password: " + dbtest::Yq(password) + "\n  db: " + db + "\n";
}

std::shared_ptr<RedisClient> Open(const std::string& yaml, framework::errors::Error* err = nullptr) {
  framework::config::Store store;
  EXPECT_TRUE(store.LoadText(yaml));
  auto c = testsupport::OpenRedis(store);
  if (!c) {
    if (err) *err = c.error();
    return nullptr;
  }
  return *c;
}

std::shared_ptr<RedisClient> Shared() {
  auto s = testsupport::Redis();
  auto c = Open(SectionYaml(s.host + ":" + std::to_string(s.port), s.password, std::to_string(kTestDb)));
  EXPECT_TRUE(c);
  return c;
}

class RedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = Shared();
    ASSERT_TRUE(client_);
    prefix_ = dbtest::UniqueName("stelvo:test") + ":";
  }
  void TearDown() override {
    if (!client_) return;
    auto keys = client_->Do({"KEYS", prefix_ + "*"});
    if (keys && !keys->elements.empty()) {
      std::vector<std::string> names;
      for (const auto& k : keys->elements) names.push_back(k.str);
      (void)client_->Del(names);
    }
  }
  std::string Key(const std::string& k) { return prefix_ + k; }

  std::shared_ptr<RedisClient> client_;
  std::string prefix_;
};

TEST_F(RedisTest, MissingKeyIsRedisNil) {
  auto v = client_->Get(Key("absent"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "redis: nil");
  EXPECT_TRUE(v.error().Is(kRedisNil));
}

TEST_F(RedisTest, ValuesAndKeysAreBinarySafe) {
  const std::string key = Key("a key with blanks\r\n*3");
  const std::string value = std::string("line1\r\n$5\r\nPING\0end", 20);
  ASSERT_TRUE(client_->Set(key, value, 10s));
  auto v = client_->Get(key);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, value);
  auto ttl = client_->Do({"TTL", key});
  ASSERT_TRUE(ttl);
  EXPECT_GT(ttl->integer, 0);
  EXPECT_LE(ttl->integer, 10);
  auto n = client_->Del({key});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
}

TEST_F(RedisTest, CommandsRunInTheConfiguredDatabase) {
  ASSERT_TRUE(client_->Set(Key("where"), "db1"));
  auto s = testsupport::Redis();
  tools::db::RedisClient db0({s.host, s.port, s.password, 0}, {});
  auto other = db0.Get(Key("where"));
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(kRedisNil));
  EXPECT_EQ(client_->Get(Key("where")).value_or(""), "db1");
}

TEST_F(RedisTest, ErrorRepliesAndTransactions) {
  ASSERT_TRUE(client_->Do({"HSET", Key("h"), "f", "v"}));
  auto wrong = client_->Get(Key("h"));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Text().starts_with("WRONGTYPE")) << wrong.error().Text();

  auto tx = client_->Transaction({{"INCR", Key("n")}, {"INCRBY", Key("n"), "5"}, {"GET", Key("n")}});
  ASSERT_TRUE(tx) << tx.error().Text();
  ASSERT_EQ(tx->size(), 3u);
  EXPECT_EQ((*tx)[0].integer, 1);
  EXPECT_EQ((*tx)[1].integer, 6);
  EXPECT_EQ((*tx)[2].str, "6");
  auto bad = client_->Transaction({{"INCR", Key("n")}, {"NOSUCHCOMMAND"}});
  EXPECT_FALSE(bad);
  auto still = client_->Get(Key("n"));
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, "6");  // the aborted transaction changed nothing

  // A command that fails inside EXEC (wrong type) fails the transaction with its text.
  auto inside = client_->Transaction({{"INCR", Key("n")}, {"INCR", Key("h")}});
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().Text().starts_with("WRONGTYPE")) << inside.error().Text();
}

TEST_F(RedisTest, PoolServesConcurrentThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!client_->Incr(Key("counter"))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto v = client_->Get(Key("counter"));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "400");
}

TEST(RedisOpen, LogsPongAndReportsFailures) {
  auto s = testsupport::Redis();
  std::string address = s.host + ":" + std::to_string(s.port);
  {
    dbtest::LogCapture log;
    ASSERT_TRUE(Open(SectionYaml(address, s.password, "1")));
    EXPECT_NE(log.Text().find("level=info msg=PONG"), std::string::npos) << log.Text();
  }
  struct Case {
    std::string yaml, want_prefix;
    bool logged;
  };
  const Case cases[] = {
      {SectionYaml(address, s.password, "abc"), "unmarshal config error: ", false},
      {SectionYaml("127.0.0.1:1", s.password, "1"), "dial tcp 127.0.0.1:1: ", true},
      {SectionYaml(address, "wrong-pw-not-logged", "1"), "WRONGPASS", true},
  };
  for (const auto& c : cases) {
    dbtest::LogCapture log;
    framework::errors::Error err;
    EXPECT_FALSE(Open(c.yaml, &err));
    EXPECT_TRUE(err.Text().starts_with(c.want_prefix)) << err.Text();
    EXPECT_EQ(log.Text().find("level=error") != std::string::npos, c.logged) << log.Text();
    EXPECT_EQ(log.Text().find("wrong-pw-not-logged"), std::string::npos);
  }
}

TEST(RedisRetry, OnlyCommandsWhoseRepetitionIsHarmless) {
  for (const char* c : {"GET", "get", "DEL", "EXPIRE", "HSET", "HGETALL", "TTL", "PING"}) {
    EXPECT_TRUE(tools::db::RedisRetryable(c)) << c;
  }
  for (const char* c :
       {"INCR", "INCRBY", "EVAL", "EVALSHA", "EXEC", "MULTI", "LPUSH", "RPOPLPUSH", "APPEND", "HINCRBY", "SET"}) {
    EXPECT_FALSE(tools::db::RedisRetryable(c)) << c;  // SET is judged by its options
  }
}

// A redis-server of our own on another port, for restarts.
class PrivateRedis {
 public:
  explicit PrivateRedis(int port) : port_(port) { Start(); }
  ~PrivateRedis() { Stop(); }
  void Start() {
    std::string p = std::to_string(port_);
    std::vector<std::string> args{
        "redis-server",  "--port",     p,           "--bind",   "127.0.0.1", "--save", "", "--appendonly", "no",
        "--requirepass", "private-pw", "--logfile", "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 200; ++i) {
      RedisClient probe({"127.0.0.1", port_, "private-pw", 0}, {});
      if (probe.Ping()) return;
      std::this_thread::sleep_for(25ms);
    }
    FAIL() << "private redis-server did not start";
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

TEST(RedisRestart, NextCommandSucceedsAfterTheServerCameBack) {
  int port = 21000 + getpid() % 20000;
  PrivateRedis server(port);
  auto c = Open(SectionYaml("127.0.0.1:" + std::to_string(port), "private-pw", "1"));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Set("k", "before"));
  ASSERT_TRUE(c->Incr("n"));
  server.Stop();
  server.Start();
  // The pooled connection is dead; the command runs on a new one.
  auto v = c->Get("k");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().Is(kRedisNil)) << v.error().Text();  // the new server has no data
  auto n = c->Incr("n");
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 1);
  ASSERT_TRUE(c->Set("k", "after"));
  EXPECT_EQ(c->Get("k").value_or(""), "after");
}

}  // namespace
