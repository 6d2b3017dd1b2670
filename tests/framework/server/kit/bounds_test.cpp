// The decisions taken on a request before any handler reads its body: how
// much of a body is ever read, which bodies are refused unread, what an
// answer without a body looks like, and that the connection loop gives its
// places back whatever throws.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "framework/server/kit/engine.h"
#include "support/eventually.h"
#include "support/peak_rss.h"
#include "support/raw_client.h"
#include "test_server.h"

namespace {

namespace kit = framework::server::kit;
using kittest::RawClient;
using kittest::TestServer;
using namespace std::literals;

// Routes that count their runs; /json reads its body under 1 KiB and says
// 413 past it, as the web API's JSON routes do.
class BoundsServer {
 public:
  explicit BoundsServer(kit::Options opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>()))
      : s(std::move(opts)) {
    s.engine.Handle("POST", "/json", {[this](kit::Context& c) {
                      ++runs;
                      c.SetMaxBodyBytes(1024);
                      auto body = c.Body();
                      if (!body && body.error().Is(kit::kBodyTooLarge)) return c.String(413, "too large");
                      c.String(200, "[" + body.value_or("?") + "]");
                    }});
    s.engine.Handle("GET", "/n", {[](kit::Context& c) { c.String(200, c.Query("i")); }});
    s.engine.Handle("GET", "/not-modified", {[](kit::Context& c) { c.AbortWithStatus(304); }});
    s.Start();
  }
  TestServer s;
  std::atomic<int> runs{0};
};

const std::string kNext = "GET /n?i=next HTTP/1.1\r\nHost: x\r\n\r\n";

// An anonymous client announcing a huge body on a path no route has (a
// decoded newline) is answered from its head: the body is never read into
// memory, and what the client goes on sending is dropped.
TEST(KitBounds, AHugeBodyOnAnUnroutedPathCostsNoMemory) {
  BoundsServer f;
  // What the client sends is made first: only what serving it costs counts.
  const std::string zeros(std::size_t{8} << 20, '\0');
  RawClient cli(f.s.port);
  ASSERT_TRUE(testsupport::ResetPeakRss()) << "the peak resident memory cannot be measured here";
  const std::size_t before = testsupport::PeakRssKiB();
  cli.Send("POST /%0a HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\n", 100ms);
  cli.SendRepeatedWhileOpen(zeros, 24, 50ms);
  EXPECT_TRUE(cli.WaitClosed(10s));
  const auto answers = cli.Answers();
  ASSERT_EQ(answers.size(), 1u) << cli.Received().substr(0, 300);
  EXPECT_EQ(answers[0].status, 404);
  EXPECT_NE(answers[0].head.find("Connection: close"), std::string::npos) << answers[0].head;
  EXPECT_LT(testsupport::PeakRssKiB() - before, 16u * 1024u);
}

// A body past its route's limit, or past the drain limit on a path no
// handler reads, is read only up to that limit, whatever its framing.
TEST(KitBounds, BodiesStopAtTheirLimitWhateverTheFraming) {
  BoundsServer f;
  const std::string big(std::size_t{4} << 20, 'b');
  std::string chunked;
  for (std::size_t i = 0; i < 64; ++i) chunked += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    bool next_answered;
  };
  const std::vector<Case> cases = {
      {"JSON body within the limit", "POST /json HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 200, true},
      {"JSON body past the limit",
       "POST /json HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, 413,
       false},
      {"chunked JSON body past the limit",
       "POST /json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, 413, false},
      {"short body on an unknown path", "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 404, true},
      {"chunked body past the drain limit on an unknown path",
       "POST /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, 404, false},
      {"body on a GET past the drain limit",
       "GET /n?i=1 HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, 200,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient cli(f.s.port);
    cli.Send(c.bytes + kNext);
    const auto answers = cli.Answers();
    ASSERT_GE(answers.size(), 1u) << cli.Received().substr(0, 300);
    EXPECT_EQ(answers[0].status, c.status) << answers[0].head;
    if (c.next_answered) {
      ASSERT_EQ(answers.size(), 2u) << cli.Received();
      EXPECT_EQ(answers[1].body, "next");
    } else {
      EXPECT_EQ(answers.size(), 1u);
      EXPECT_TRUE(cli.Closed());
    }
  }
}

// Request bodies are never inflated: any coding but identity is refused
// with 415 before the body is read, and no handler runs.
TEST(KitBounds, EncodedBodiesAre415BeforeTheyAreRead) {
  BoundsServer f;
  for (const char* coding : {"gzip", "deflate", "br", "GZIP", "identity, gzip"}) {
    SCOPED_TRACE(coding);
    RawClient cli(f.s.port);
    cli.Send("POST /json HTTP/1.1\r\nHost: x\r\nContent-Encoding: "s + coding +
             "\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x08" + kNext);
    const auto answers = cli.Answers();
    ASSERT_EQ(answers.size(), 2u) << cli.Received();
    EXPECT_EQ(answers[0].status, 415);
    EXPECT_EQ(answers[1].body, "next");
  }
  RawClient plain(f.s.port);
  plain.Send("POST /json HTTP/1.1\r\nHost: x\r\nContent-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_EQ(plain.Answers().size(), 1u) << plain.Received();
  EXPECT_EQ(plain.Answers()[0].body, "[{}]");
  EXPECT_EQ(f.runs, 1);
}

// Answers that carry no body: a HEAD request's (refusals included), 204
// and 304 (without a length either); and the Host rule of RFC 9112 3.2.
TEST(KitBounds, BodylessAnswersAndTheHostRule) {
  BoundsServer f;
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
    bool has_length;
  };
  const std::vector<Case> cases = {
      {"HEAD on an unknown path", "HEAD /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", true},
      {"preflight", "OPTIONS /n HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 204 No Content", false},
      {"not modified", "GET /not-modified HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 304 Not Modified", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient cli(f.s.port);
    cli.Send(c.request + kNext);
    const std::string& got = cli.Received();
    const auto end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    EXPECT_TRUE(got.starts_with(c.status_line)) << got;
    EXPECT_EQ(got.substr(0, end).find("Content-Length") != std::string::npos, c.has_length) << got;
    // The next answer follows the head at once: no body bytes between.
    EXPECT_TRUE(got.substr(end + 4).starts_with("HTTP/1.1 200 OK")) << got;
  }

  const std::vector<std::pair<std::string, int>> hosts = {
      {"GET /n?i=1 HTTP/1.1\r\n\r\n", 400},
      {"GET /n?i=1 HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /n?i=1 HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", 400},
      {"GET /n?i=1 HTTP/1.0\r\n\r\n", 200},
      {"GET /n?i=1 HTTP/1.1\r\nhost: a\r\n\r\n", 200},
  };
  for (const auto& [request, status] : hosts) {
    SCOPED_TRACE(request);
    RawClient cli(f.s.port);
    cli.Send(request);
    ASSERT_EQ(cli.Answers().size(), 1u) << cli.Received();
    EXPECT_EQ(cli.Answers()[0].status, status);
  }
  // A HEAD refused from its head carries no body either.
  RawClient head(f.s.port);
  head.Send("HEAD /n HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(head.Received().starts_with("HTTP/1.1 400 Bad Request")) << head.Received();
  EXPECT_TRUE(head.Received().ends_with("\r\n\r\n")) << head.Received();
}

// The minimum body rate is owed from the first moment the server waits for
// the body: a body sent at once is read whole however late its handler
// starts, while one held back is still cut off.
TEST(KitBounds, TheBodyRateStartsWhenTheServerWaitsForTheBody) {
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.head_timeout = std::chrono::seconds(1);
  opts.min_body_rate = 1024;
  BoundsServer f(opts);
  f.s.engine.Handle("POST", "/late", {[](kit::Context& c) {
                      std::this_thread::sleep_for(2500ms);
                      auto body = c.Body();
                      c.String(body ? 200 : 500, body ? std::to_string(body->size()) : "");
                    }});
  const std::string body(32 * 1024, 'x');
  RawClient prompt(f.s.port);
  // The head alone first, so that no body byte is read along with it: the
  // handler's first read waits for the body, which has long arrived.
  prompt.Send("POST /late HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", 100ms);
  prompt.Send(body, 3500ms);
  ASSERT_EQ(prompt.Answers().size(), 1u) << prompt.Received();
  EXPECT_EQ(prompt.Answers()[0].body, std::to_string(body.size()));

  RawClient held(f.s.port);
  held.Send("POST /json HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{", 3000ms);
  ASSERT_EQ(held.Answers().size(), 1u) << held.Received();
  EXPECT_EQ(held.Answers()[0].status, 408);
}

// Whatever the loop or a handler throws (an allocation failing included),
// the connection's socket, its place among the address's connections and
// its thread's place are given back.
TEST(KitBounds, ThrowsInTheLoopGiveEveryPlaceBack) {
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.max_connections = 8;
  opts.max_connections_per_address = 2;
  opts.caller_of = [](const kit::Request& r) -> std::string {
    if (r.HasHeader("X-Fail-Alloc")) throw std::bad_alloc();
    if (r.HasHeader("X-Fail-Other")) throw 7;
    return r.remote_ip;
  };
  BoundsServer f(opts);
  f.s.engine.Handle("GET", "/alloc", {[](kit::Context&) { throw std::bad_alloc(); }});
  f.s.engine.Handle("GET", "/other", {[](kit::Context&) { throw 7; }});
  for (int round = 0; round < 4; ++round) {
    for (const char* header : {"X-Fail-Alloc: 1", "X-Fail-Other: 1"}) {
      RawClient cli(f.s.port);
      cli.Send("GET /n?i=1 HTTP/1.1\r\nHost: x\r\n"s + header + "\r\n\r\n");
      EXPECT_TRUE(cli.WaitClosed(5s));
      EXPECT_TRUE(cli.Answers().empty()) << cli.Received();
    }
    for (const char* path : {"/alloc", "/other"}) {
      RawClient cli(f.s.port);
      cli.Send("GET "s + path +
               " HTTP/1.1\r\nHost: x\r\n\r\nGET /n?i=next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      const auto answers = cli.Answers();
      ASSERT_EQ(answers.size(), 2u) << cli.Received();
      EXPECT_EQ(answers[0].status, 500);
      EXPECT_EQ(answers[1].body, "next");
      EXPECT_TRUE(cli.WaitClosed(5s));
    }
  }
  // Every place is free again: the address's two, and the server's (sixteen
  // connections ended by a throw, twice its cap).
  // Each is opened while the ones before it are still held (the server
  // keeps an idle connection for a second).
  RawClient a(f.s.port);
  a.Send(kNext, 200ms);
  RawClient b(f.s.port);
  b.Send(kNext, 200ms);
  RawClient c(f.s.port, "127.0.0.2");
  c.Send(kNext, 200ms);
  for (RawClient* cli : {&a, &b, &c}) {
    ASSERT_EQ(cli->Answers().size(), 1u) << cli->Received();
    EXPECT_EQ(cli->Answers()[0].body, "next");
    EXPECT_FALSE(cli->Closed());
  }
}

}  // namespace
