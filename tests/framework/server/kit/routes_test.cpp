#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/server/kit/engine.h"
#include "framework/utils/log/log.h"
#include "support/subprocess.h"
#include "test_server.h"

namespace {

namespace kit = framework::server::kit;
using kittest::TestServer;

// Appends a mark to the "trace" value of the request.
kit::HandlerFunc Mark(std::string m) {
  return [m](kit::Context& c) {
    std::string t = c.GetAs<std::string>("trace") ? *c.GetAs<std::string>("trace") : "";
    c.Set("trace", t + m);
  };
}

std::string Trace(kit::Engine& e, std::string method, std::string path) {
  kit::Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  kit::Context c(std::move(req));
  e.Dispatch(c);
  const auto* t = c.GetAs<std::string>("trace");
  return (t ? *t : "") + "|" + std::to_string(c.Resp().Status());
}

TEST(KitRoutes, RegistrationOrderDecidesWhichMiddlewaresRun) {
  kit::Engine e;
  e.Handle("POST", "/early", {Mark("E")});
  auto site = e.Group("/site", {Mark("s")});  // copies the root chain now
  site.POST("/public", Mark("P"));
  site.Use(Mark("L"));
  site.POST("/private", Mark("Q"));
  e.Use(Mark("A"));  // reaches only what is registered from here on
  site.POST("/after-app-use", Mark("R"));
  auto log = e.Group("/log", {Mark("g")});
  log.POST("/list", Mark("X"));
  e.UseDone(Mark("D"));
  e.Handle("POST", "/late", {Mark("Z")});

  const std::pair<std::string, std::string> cases[] = {
      {"/early", "ED|200"},          {"/site/public", "sPD|200"},
      {"/site/private", "sLQD|200"}, {"/site/after-app-use", "sLRD|200"},
      {"/log/list", "AgXD|200"},     {"/late", "AZD|200"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(Trace(e, "POST", path), want) << path;
  EXPECT_EQ(Trace(e, "GET", "/early"), "|404") << "routes are per method";
  EXPECT_EQ(Trace(e, "POST", "/early/"), "|404") << "paths match exactly";
}

TEST(KitRoutes, DoneHandlersRunOnlyWhenTheMainHandlerHandsOn) {
  kit::Engine e;
  e.Handle("POST", "/ok", {Mark("M")});
  e.Handle("POST", "/refused", {[](kit::Context& c) { c.AbortWithText(401, "no"); }});
  e.Handle("POST", "/next", {[](kit::Context& c) {
             c.Next();  // runs the done handler now
             Mark("after")(c);
           }});
  e.Handle("POST", "/named", {Mark("N")}).Name("登录");
  e.UseDone(Mark("D"));
  e.UseDone([](kit::Context& c) { c.Set("route", c.RouteName()); });

  EXPECT_EQ(Trace(e, "POST", "/ok"), "MD|200");
  EXPECT_EQ(Trace(e, "POST", "/refused"), "|401");
  EXPECT_EQ(Trace(e, "POST", "/next"), "Dafter|200");

  kit::Request req;
  req.method = "POST";
  req.path = "/named";
  kit::Context c(std::move(req));
  e.Dispatch(c);
  ASSERT_TRUE(c.HasRoute());
  EXPECT_EQ(*c.GetAs<std::string>("route"), "登录");
  EXPECT_EQ(c.FullPath(), "/named");
}

TEST(KitServer, DefaultsUnknownPathsPreflightAndSetHeaders) {
  TestServer s;
  s.engine.Use([](kit::Context& c) { c.Resp().SetHeader("Access-Control-Allow-Origin", "*"); });
  s.engine.Handle("POST", "/echo", {[](kit::Context& c) { c.String(200, "hi"); }});
  s.Start();
  auto cli = s.Client();

  auto nf = cli.Get("/nowhere?token=abc");
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(nf->body, "404 page not found");
  EXPECT_EQ(nf->get_header_value("X-Request-Id").size(), 36u);

  httplib::Headers pre = {{"Origin", "http://ui"},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "content-type,token"}};
  auto opt = cli.Options("/echo", pre);
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->status, 204);
  EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Headers"), "content-type,token");

  auto r = cli.Post("/echo", "x", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hi");
  // Set twice along the chain, sent once: "*, *" would be refused by browsers.
  EXPECT_EQ(r->get_header_value_count("Access-Control-Allow-Origin"), 1u);
  EXPECT_NE(r->get_header_value("X-Request-Id"), nf->get_header_value("X-Request-Id"));

  // On the wire every header is a line of its own, each once, and the
  // header block ends where the body starts.
  std::string raw =
      kittest::RawExchange(s.port, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
  auto head_end = raw.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << raw;
  std::string head = raw.substr(0, head_end + 2);
  EXPECT_EQ(raw.substr(head_end + 4), "hi");
  std::map<std::string, int> names;
  for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
    std::size_t eol = head.find("\r\n", at);
    std::string line = head.substr(at, eol - at);
    auto colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    names[line.substr(0, colon)]++;
    at = eol + 2;
  }
  for (const char* name :
       {"Access-Control-Allow-Origin", "X-Request-Id", "Content-Type", "Content-Length", "Connection"})
    EXPECT_EQ(names[name], 1) << name << " in\n" << head;
}

// A header a handler sets from what a client sent can never start a line
// of its own; set again under another case, it keeps its place.
TEST(KitServer, HandlerHeadersKeepTheirOrderAndCannotStartALine) {
  TestServer s;
  s.engine.Handle("GET", "/h", {[](kit::Context& c) {
                    c.Resp().SetHeader("X-First", "1");
                    c.Resp().SetHeader("Cache-Control", "no-store");
                    c.Resp().SetHeader("X-Bad\r\n", "a\r\nSet-Cookie: evil");
                    c.Resp().SetHeader("\r\n", "a name of line breaks only");
                    c.Resp().SetHeader("X-Nul", std::string("b\0c", 3));
                    c.Resp().SetHeader("X-Last", "z");
                    c.Resp().SetHeader("x-first", "2");
                    c.Data(200, "application/json", "{}");
                  }});
  s.Start();
  const std::string raw = kittest::RawExchange(s.port, "GET /h HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto head_end = raw.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << raw;
  EXPECT_EQ(raw.substr(head_end + 4), "{}");
  std::vector<std::string> ours;
  for (std::size_t at = raw.find("\r\n") + 2; at < head_end + 2;) {
    const std::size_t eol = raw.find("\r\n", at);
    const std::string line = raw.substr(at, eol - at);
    at = eol + 2;
    ASSERT_NE(line.find(": "), std::string::npos) << "not a header line: " << line;
    EXPECT_FALSE(line.starts_with("Set-Cookie")) << raw;
    EXPECT_EQ(line.find('\0'), std::string::npos) << raw;
    const std::string name = line.substr(0, line.find(": "));
    for (const char* set : {"X-First", "x-first", "Cache-Control", "X-Bad", "X-Nul", "X-Last"})
      if (name == set) ours.push_back(line);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-First: 2", "Cache-Control: no-store", "X-Bad: aSet-Cookie: evil",
                                            "X-Nul: bc", "X-Last: z"}))
      << raw;
}

TEST(KitServer, ThrowingHandlerAnswers500AndTheConnectionGoesOn) {
  std::vector<std::string> logged;
  framework::log::SetOutput([&](std::string_view l) { logged.emplace_back(l); });
  TestServer s;
  s.engine.Handle("GET", "/boom", {[](kit::Context& c) {
                    c.String(200, "half");
                    throw std::runtime_error("kaputt");
                  }});
  s.engine.Handle("GET", "/fine", {[](kit::Context& c) { c.String(200, "fine"); }});
  s.Start();
  auto cli = s.Client();
  cli.set_keep_alive(true);
  auto r = cli.Get("/boom");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  EXPECT_TRUE(r->has_header("X-Request-Id"));
  auto again = cli.Get("/fine");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "fine");
  s.Stop();
  framework::log::ResetOutput();
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged[0].find("kaputt"), std::string::npos);
}

TEST(KitServer, TheObserverSeesMethodPathAndStatusButNoQuery) {
  auto sink = std::make_shared<kittest::AccessLines>();
  TestServer s(kittest::QuietOptions(sink));
  s.engine.Handle("GET", "/files/a b", {[](kit::Context& c) { c.String(200, "x"); }});
  s.Start();
  auto cli = s.Client();
  auto r = cli.Get("/files/a%20b?token=sekrit-1", {{"Token", "sekrit-2"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  s.Stop();
  std::lock_guard lk(sink->mu);
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_EQ(sink->lines[0], "GET /files/a b 200");
}

TEST(KitServer, BlockingHandlersDoNotHoldUpOtherClients) {
  // Every handler waits until all have started: with a bounded pool or a
  // single thread they never would. With one place for running handlers,
  // each blocked one lets the next in after its slice.
  constexpr int kClients = 24;
  for (std::size_t places : {kit::DefaultBusyHandlers(), std::size_t{1}}) {
    SCOPED_TRACE(places);
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
    opts.max_busy_handlers = places;
    TestServer s(opts);
    s.engine.Handle("GET", "/wait", {[&](kit::Context& c) {
                      std::unique_lock lk(mu);
                      ++arrived;
                      cv.notify_all();
                      bool ok = cv.wait_for(lk, std::chrono::seconds(15), [&] { return arrived == kClients; });
                      c.String(200, ok ? "together" : "alone");
                    }});
    s.Start();
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < kClients; ++i) {
      results.push_back(std::async(std::launch::async, [&] {
        auto cli = s.Client();
        auto r = cli.Get("/wait");
        return r ? r->body : std::string("no answer");
      }));
    }
    for (auto& f : results) EXPECT_EQ(f.get(), "together");
  }
}

// Over the connection cap, or when a connection's thread cannot start, the
// new connection is closed at once: the accepting thread never serves it,
// so the next client is accepted and answered as soon as there is room.
TEST(KitServer, ConnectionsOverTheCapOrWithoutAThreadAreClosedAtOnce) {
  std::atomic<bool> fail_threads{false};
  // Connection threads started and ended, and starts refused: a client has
  // its answer before its connection's thread gives the slot back, so the
  // steps below wait for the slot rather than guess.
  struct Counts {
    std::atomic<int> started{0}, ended{0}, refused{0};
  };
  auto counts = std::make_shared<Counts>();
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.max_connections = 1;
  opts.spare_connection_threads = 0;  // every connection starts a thread
  opts.start_connection_thread = [&fail_threads, counts](std::function<void()> work) -> framework::errors::Status {
    if (fail_threads) {
      ++counts->refused;
      return framework::errors::Fail("Resource temporarily unavailable");
    }
    ++counts->started;
    return framework::middleware::StartDetached([counts, work = std::move(work)] {
      work();
      ++counts->ended;
    });
  };
  auto slot_free = [&] { return testsupport::WaitUntil([&] { return counts->ended == counts->started; }); };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  TestServer s(opts);
  s.engine.Handle("GET", "/slow", {[&](kit::Context& c) {
                    entered = true;
                    released.wait();
                    c.String(200, "slow");
                  }});
  s.engine.Handle("GET", "/fast", {[](kit::Context& c) { c.String(200, "fast"); }});
  s.Start();
  // Whether a client gets an answer, and how long it took to learn.
  auto ask = [&](const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    std::string answer =
        kittest::RawExchange(s.port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return std::make_pair(answer, std::chrono::steady_clock::now() - start);
  };

  auto first = std::async(std::launch::async, [&] { return ask("/slow"); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return entered.load(); }));
  auto [refused, took] = ask("/fast");  // over the cap
  EXPECT_EQ(refused, "");
  EXPECT_LT(took, std::chrono::seconds(1));
  release.set_value();
  EXPECT_NE(first.get().first.find("slow"), std::string::npos);
  // The first connection's slot comes free once its thread ends.
  ASSERT_TRUE(slot_free());
  EXPECT_NE(ask("/fast").first.find("fast"), std::string::npos);

  // Under the cap, but the thread cannot start.
  ASSERT_TRUE(slot_free());
  fail_threads = true;
  std::tie(refused, took) = ask("/fast");
  EXPECT_EQ(refused, "");
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(counts->refused, 1);
  // The refused start gave its slot back at once.
  fail_threads = false;
  EXPECT_NE(ask("/fast").first.find("fast"), std::string::npos);
}

// A connection's thread serves the next connections once its own ended,
// while it waits as a spare; stopping the server ends the spares.
TEST(KitServer, ConnectionThreadsAreKeptForTheNextConnections) {
  struct Counts {
    std::atomic<int> started{0}, ended{0};
  };
  auto counts = std::make_shared<Counts>();
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.spare_connection_threads = 2;
  opts.start_connection_thread = [counts](std::function<void()> work) -> framework::errors::Status {
    ++counts->started;
    return framework::middleware::StartDetached([counts, work = std::move(work)] {
      work();
      ++counts->ended;
    });
  };
  {
    TestServer s(opts);
    s.engine.Handle("GET", "/fast", {[](kit::Context& c) { c.String(200, "fast"); }});
    s.Start();
    auto ask = [&] {
      return kittest::RawExchange(s.port, "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    };
    for (int i = 0; i < 20; ++i) {
      EXPECT_NE(ask().find("fast"), std::string::npos);
      // Time for the connection's thread to end it and wait as a spare.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One after another: one thread served them all (two, on a host so busy
    // that a thread took 20 ms to close its connection).
    EXPECT_LE(counts->started, 2) << counts->started;
    // Several at once: more threads start, and at most two stay.
    std::vector<std::future<std::string>> many;
    for (int i = 0; i < 8; ++i) many.push_back(std::async(std::launch::async, ask));
    for (auto& m : many) EXPECT_NE(m.get().find("fast"), std::string::npos);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counts->started - counts->ended <= 2; }));
  }
  // Stopped: no spare is left waiting.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return counts->ended == counts->started; }));
}

}  // namespace
