// What one client can do to the others through its connections: hold every
// place, send its head or body one byte at a time, half-close; and what it
// can put in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/server/kit/engine.h"
#include "framework/utils/log/log.h"
#include "support/eventually.h"
#include "support/raw_client.h"
#include "test_server.h"

namespace {

namespace kit = framework::server::kit;
using kittest::RawClient;
using kittest::TestServer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

void AddRoutes(kit::Engine& e) {
  e.Handle("GET", "/n", {[](kit::Context& c) { c.String(200, c.Query("i")); }});
  e.Handle("POST", "/echo", {[](kit::Context& c) { c.String(200, "[" + c.Body().value_or("?") + "]"); }});
}

std::string Get(const std::string& i) { return "GET /n?i=" + i + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// One address holds at most its share of connections; others are still
// served.
TEST(KitConnections, OneAddressCannotTakeEveryPlace) {
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.max_connections_per_address = 3;
  TestServer s(opts);
  AddRoutes(s.engine);
  s.Start();
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(std::make_unique<RawClient>(s.port, "127.0.0.2"));
    holders.back()->Send("GET /n?i=1 HTTP/1.1\r\n", milliseconds(100));
  }
  std::this_thread::sleep_for(milliseconds(300));
  RawClient over(s.port, "127.0.0.2");
  ASSERT_TRUE(over.Connected());
  EXPECT_TRUE(over.WaitClosed(seconds(2)));
  EXPECT_EQ(over.Received(), "");

  RawClient other(s.port, "127.0.0.1");
  other.Send(Get("other"));
  auto answers = other.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "other");

  // A place comes free when one of the address's connections ends.
  holders.pop_back();
  EXPECT_TRUE(testsupport::Eventually([&] {
    RawClient again(s.port, "127.0.0.2");
    again.Send(Get("again"), milliseconds(300));
    return again.Answers().size() == 1;
  }));
}

// A head must arrive whole within its time, and a body at a minimum rate
// once its grace time is over: a client trickling bytes is closed.
TEST(KitConnections, TricklingHeadsAndBodiesAreClosed) {
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.head_timeout = seconds(1);
  opts.min_body_rate = 1000;
  TestServer s(opts);
  AddRoutes(s.engine);
  s.Start();
  struct Case {
    const char* name;
    std::string start;
    std::string drip;
  };
  const std::vector<Case> cases = {
      {"head", "GET /n?i=1 HTTP/1.1\r\n", "X: y\r\n"},
      {"body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient cli(s.port);
    const auto start = Clock::now();
    cli.Send(c.start, milliseconds(1));
    while (!cli.Closed() && Clock::now() - start < seconds(5)) cli.Send(c.drip, milliseconds(200));
    EXPECT_TRUE(cli.Closed());
    const auto took = Clock::now() - start;
    EXPECT_GT(took, milliseconds(900));
    EXPECT_LT(took, milliseconds(3000));
    for (const auto& a : cli.Answers()) EXPECT_NE(a.status, 200) << a.body;
  }
}

// Near the cap, a connection waiting between requests is closed to make
// room for a new one.
TEST(KitConnections, IdleConnectionsGoFirstNearTheCap) {
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.max_connections = 4;
  opts.keep_alive_timeout = seconds(30);
  TestServer s(opts);
  AddRoutes(s.engine);
  s.Start();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawClient>(s.port));
    idle.back()->Send(Get(std::to_string(i)), milliseconds(300));
    ASSERT_EQ(idle.back()->Answers().size(), 1u);
  }
  RawClient fresh(s.port);
  fresh.Send(Get("fresh"));
  ASSERT_EQ(fresh.Answers().size(), 1u);
  EXPECT_EQ(fresh.Answers()[0].body, "fresh");
  EXPECT_TRUE(idle[0]->WaitClosed(seconds(2)));
  EXPECT_FALSE(idle[2]->Closed());
}

// A client that shuts its writing side after the request reads the whole
// answer before the connection closes.
TEST(KitConnections, AHalfClosedClientReadsItsAnswer) {
  TestServer s;
  AddRoutes(s.engine);
  s.Start();
  for (const std::string& request : {Get("half"), std::string("GET /n?i=half HTTP/1.0\r\n\r\n"),
                                     std::string("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nhalf")}) {
    SCOPED_TRACE(request);
    RawClient cli(s.port);
    cli.Send(request, milliseconds(1));
    cli.ShutWrite();
    EXPECT_TRUE(cli.WaitClosed(seconds(3)));
    auto answers = cli.Answers();
    ASSERT_EQ(answers.size(), 1u) << cli.Received();
    EXPECT_NE(answers[0].body.find("half"), std::string::npos);
  }
}

// A refused head is told to the observer as it was named (escaping is the
// logger's); the server's own log stays small whatever clients send.
TEST(KitLog, RefusedHeadsAreToldAndTheLogStaysSmall) {
  auto sink = std::make_shared<kittest::AccessLines>();
  std::mutex log_mu;
  std::size_t logged_bytes = 0;
  framework::log::SetOutput([&](std::string_view line) {
    std::lock_guard lk(log_mu);
    logged_bytes += line.size();
  });
  const auto root = std::filesystem::temp_directory_path() / ("kit-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  {
    TestServer s(kittest::QuietOptions(sink));
    ASSERT_TRUE(s.engine.Root().Static("/upload", root));
    s.Start();

    RawClient forger(s.port);
    forger.Send("G\x1b[2J\x07T\rX /n HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(forger.Answers().size(), 1u);
    EXPECT_EQ(forger.Answers()[0].status, 400);

    // 1,000 paths that are too long for a file name: quiet 404s.
    std::string deep = "/upload/";
    for (int i = 0; i < 4000; ++i) deep += "a/";
    for (int batch = 0; batch < 10; ++batch) {
      std::string burst;
      for (int i = 0; i < 100; ++i) burst += "GET " + deep + " HTTP/1.1\r\nHost: x\r\n\r\n";
      RawClient cli(s.port);
      cli.Send(burst);
      auto answers = cli.Answers();
      ASSERT_EQ(answers.size(), 100u);
      for (const auto& a : answers) ASSERT_EQ(a.status, 404);
    }
    s.Stop();
  }
  framework::log::ResetOutput();
  std::filesystem::remove_all(root);

  std::lock_guard lk(sink->mu);
  ASSERT_EQ(sink->lines.size(), 1001u);
  const std::string& forged = sink->lines[0];
  EXPECT_EQ(forged, "G\x1b[2J\x07T\rX /n 400");
  EXPECT_LT(logged_bytes, std::size_t{1} << 20);
}

}  // namespace
