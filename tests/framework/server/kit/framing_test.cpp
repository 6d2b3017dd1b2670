// Requests as an attacker on the network would send them: bodies left
// unread, pipelined requests, lenient framing, huge heads.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/server/kit/engine.h"
#include "support/peak_rss.h"
#include "support/raw_client.h"
#include "test_server.h"

namespace {

namespace kit = framework::server::kit;
using namespace std::literals;
using kittest::RawClient;
using kittest::TestServer;

// A server whose routes answer their own name, and count the requests that
// must never run.
class FramingServer {
 public:
  // Registers the routes first and starts the server last. The counting handlers capture `this`,
  // so the object has to stay where it was built; the atomic member already rules out copying and
  // moving it.
  explicit FramingServer(kit::Options opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>()))
      : s(std::move(opts)) {
    // Answers without touching the body, so a body sent to this route is left for the server to
    // deal with.
    s.engine.Handle("GET", "/basics/nothing", {[](kit::Context& c) { c.String(200, "nothing"); }});
    s.engine.Handle("POST", "/basics/info", {[](kit::Context& c) {
                      auto b = c.Body();
                      // The two answers tell a request that kept its own body from one whose body
                      // was lost or taken by the request before it.
                      c.String(200, b ? "info" : "info: no body");
                    }});
    s.engine.Handle("POST", "/site/login", {[](kit::Context& c) { c.String(200, "login " + c.Body().value_or("?")); }});
    s.engine.Handle("POST", "/echo", {[](kit::Context& c) { c.String(200, "[" + c.Body().value_or("?") + "]"); }});
    s.engine.Handle("GET", "/n", {[](kit::Context& c) { c.String(200, c.Query("i")); }});
    // The first path is hidden inside bodies, the second follows requests that must end the
    // connection. A hit on either means bytes were run that should have been dropped.
    for (const char* path : {"/smuggled-by-attacker", "/after"}) {
      s.engine.Handle("GET", path, {[this](kit::Context& c) {
                        ++must_not_run;
                        c.String(200, "ran");
                      }});
    }
    s.Start();
  }
  TestServer s;
  // Counts over the whole life of the server, so a check after one case also covers the cases
  // before it. It catches a hidden request that ran even if its answer never reached the client.
  std::atomic<int> must_not_run{0};
};

// A complete request of 47 bytes, so it would run as it stands if a reader took up parsing
// anywhere in the blanks put before it.
const std::string kSmuggled = "GET /smuggled-by-attacker HTTP/1.1\r\nHost: x\r\n\r\n";
// A sound request whose two-byte body matches its declared length; answered in its own right, it
// yields "info".
const std::string kNextUser = "POST /basics/info HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";

// `head` must end with the CRLF of its last header line and must not hold the blank line yet: the
// length header and the blank line are added here. The length is taken from `body`, so the framing
// is right even when the body holds a whole request.
std::string WithBody(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A declared body that no handler reads is read to its end (or the
// connection ends): its bytes never run as the next request, and the next
// request on the connection gets its own answer.
TEST(KitFraming, UnreadBodiesNeverRunAsTheNextRequest) {
  FramingServer f;
  // 6000 blanks and the 47 bytes of the hidden request make a body of 6047 bytes. The longer one
  // below has 100047, enough to pass the limit up to which an unread body is drained.
  const std::string padded = std::string(6000, ' ') + kSmuggled;
  const std::string long_padded = std::string(100000, ' ') + kSmuggled;
  std::string chunked_smuggle = std::to_string(0) + "";
  {
    std::ostringstream hex;
    // Chunk sizes are written in hexadecimal: 6047 bytes become the size line "179f".
    hex << std::hex << padded.size();
    chunked_smuggle = "GET /basics/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + hex.str() +
                      "\r\n" + padded + "\r\n0\r\n\r\n";
  }
  struct Case {
    const char* name;
    std::string first;
    int first_status;
    bool next_answered;  // else the connection ends after the first answer
  };
  // Bodies of 6047 bytes are drained, so the next request is answered even after a 404 or the 204
  // for OPTIONS. The longer body gets its 200 and then the connection ends, since its unread rest
  // must not be parsed. A 414 or 501 ends the connection too, though the body sent with it is
  // short.
  const std::vector<Case> cases = {
      {"GET with a body", WithBody("GET /basics/nothing HTTP/1.1\r\nHost: x\r\n", padded), 200, true},
      {"GET with a body past the drain limit", WithBody("GET /basics/nothing HTTP/1.1\r\nHost: x\r\n", long_padded),
       200, false},
      {"GET with a chunked body", chunked_smuggle, 200, true},
      {"OPTIONS with a body", WithBody("OPTIONS /basics/info HTTP/1.1\r\nHost: x\r\n", padded), 204, true},
      {"route not found", WithBody("POST /no/such/route HTTP/1.1\r\nHost: x\r\n", padded), 404, true},
      {"malformed Range on a POST", WithBody("POST /site/login HTTP/1.1\r\nHost: x\r\nRange: bytes=5-2\r\n", padded),
       200, true},
      {"overlong target", WithBody("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n", padded), 414, false},
      {"unknown method", WithBody("BREW /basics/info HTTP/1.1\r\nHost: x\r\n", padded), 501, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient cli(f.s.port);
    ASSERT_TRUE(cli.Connected());
    // What a front proxy reusing its connection sends for the next user.
    cli.Send(c.first);
    // Sent in the closing cases as well: an answer to it there would show up as a second one and
    // fail the count.
    cli.Send(kNextUser);
    auto answers = cli.Answers();
    ASSERT_GE(answers.size(), 1u) << cli.Received();
    EXPECT_EQ(answers[0].status, c.first_status) << answers[0].head;
    if (c.next_answered) {
      // Exactly two, not at least two: a third answer would mean that something inside the first
      // body had run.
      ASSERT_EQ(answers.size(), 2u) << cli.Received();
      // "info: no body" here would mean that the second request was answered but its two bytes had
      // gone astray.
      EXPECT_EQ(answers[1].body, "info");
    } else {
      EXPECT_EQ(answers.size(), 1u) << cli.Received();
      EXPECT_TRUE(cli.Closed());
    }
    EXPECT_EQ(f.must_not_run, 0);
  }
  // The login body is the client's own, whatever its Range header said.
  RawClient cli(f.s.port);
  // The range ends before it starts (5 to 2), yet the request is still answered and the handler
  // gets the whole body, both bytes of it.
  cli.Send(WithBody("POST /site/login HTTP/1.1\r\nHost: x\r\nRange: bytes=5-2\r\n", "{}"));
  auto answers = cli.Answers();
  ASSERT_EQ(answers.size(), 1u) << cli.Received();
  EXPECT_EQ(answers[0].body, "login {}");
}

// Requests sent in one write are all answered, in order, on one connection.
TEST(KitFraming, PipelinedRequestsAreAnsweredInOrder) {
  FramingServer f;
  for (int count : {2, 10}) {
    SCOPED_TRACE(count);
    std::string burst;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
      // Mixes requests with and without a body, so that a wrong body end would spoil the following
      // request. With a count of 2 the answers are "0" and "[body1]"; with 10, requests 1, 4 and 7
      // are the POSTs.
      if (i % 3 == 1) {
        const std::string body = "body" + std::to_string(i);
        burst += WithBody("POST /echo HTTP/1.1\r\nHost: x\r\n", body);
        expected.push_back("[" + body + "]");
      } else {
        burst += "GET /n?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        expected.push_back(std::to_string(i));
      }
    }
    RawClient cli(f.s.port);
    cli.Send(burst);
    std::vector<std::string> got;
    for (const auto& a : cli.Answers()) got.push_back(a.body);
    // Comparing the whole lists checks number, order and content at once: a lost, doubled or
    // swapped answer fails.
    EXPECT_EQ(got, expected) << cli.Received();
    EXPECT_FALSE(cli.Closed());
  }
}

// Every framing that a lenient reader guesses at is answered 400 and the
// connection closed: nothing after it runs.
TEST(KitFraming, LenientFramingIsRefusedAndEndsTheConnection) {
  FramingServer f;
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  // Each case is a spot where two readers could disagree on where the body ends. With a length of
  // 3 and chunked together, one reader would take "2\r\n" as the body and run the rest as a
  // request, while the other reads the chunk "ab". The overflowing length is 2^64 + 1, which would
  // wrap to 1 in 64-bit arithmetic. The NUL case is built from a string_view literal, because a
  // plain C string would end at the NUL. The unknown version alone is answered 505.
  const std::vector<Case> cases = {
      {"two different lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"two lengths in one list", post + "Content-Length: 2, 3\r\n\r\nabc", 400},
      {"length with letters", post + "Content-Length: 2abc\r\n\r\nab", 400},
      {"length with a sign", post + "Content-Length: +2\r\n\r\nab", 400},
      {"negative length", post + "Content-Length: -1\r\n\r\nab", 400},
      {"overflowing length", post + "Content-Length: 18446744073709551617\r\n\r\nab", 400},
      {"empty length", post + "Content-Length: \r\n\r\nab", 400},
      {"length and chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 400},
      {"chunk size with letters", post + "Transfer-Encoding: chunked\r\n\r\n2zz\r\nab\r\n0\r\n\r\n", 400},
      {"chunk size in C notation", post + "Transfer-Encoding: chunked\r\n\r\n0x2\r\nab\r\n0\r\n\r\n", 400},
      {"chunk without its CRLF", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXX0\r\n\r\n", 400},
      {"no final CRLF, a request instead",
       post + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"unknown coding", post + "Transfer-Encoding: xchunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 400},
      {"coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 400},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked in HTTP/1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"blank before the colon", post + "Content-Length : 2\r\n\r\nab", 400},
      {"folded header", post + "X-A: 1\r\n continued\r\nContent-Length: 2\r\n\r\nab", 400},
      {"folded trailer", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-T: a\r\n\tb\r\n\r\n", 400},
      {"bare LF line ends", "GET /basics/nothing HTTP/1.1\nHost: x\n\n", 400},
      {"NUL in a value", std::string("GET /basics/nothing HTTP/1.1\r\nX-A: a\0b\r\n\r\n"sv), 400},
      {"lone CR in a value", "GET /basics/nothing HTTP/1.1\r\nX-A: a\rb\r\n\r\n", 400},
      {"two blanks in the request line", "GET  /basics/nothing HTTP/1.1\r\n\r\n", 400},
      {"absolute target", "GET http://x/basics/nothing HTTP/1.1\r\n\r\n", 400},
      {"other version", "GET /basics/nothing HTTP/2.0\r\n\r\n", 505},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient cli(f.s.port);
    // The extra request is sound by itself, so if the server went on reading after the refusal it
    // would be answered and counted.
    cli.Send(c.bytes + "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    auto answers = cli.Answers();
    ASSERT_EQ(answers.size(), 1u) << cli.Received();
    EXPECT_EQ(answers[0].status, c.status) << answers[0].head;
    // The client has to be told of the close in the answer itself, besides seeing the connection
    // end.
    EXPECT_NE(answers[0].head.find("Connection: close"), std::string::npos) << answers[0].head;
    EXPECT_TRUE(cli.Closed());
    EXPECT_EQ(f.must_not_run, 0);
  }
}

// Sound framing the strict reading still takes.
TEST(KitFraming, SoundFramingIsRead) {
  FramingServer f;
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  // Pairs of request bytes and the echoed body. Equal lengths in a list, a leading zero, any
  // letter case, chunk extensions, trailers and an empty line before the request are all accepted.
  // In the chunked case the pieces "ab" and "c" join to "[abc]". In the last one the size 4 covers
  // LF, blank, x and LF, so the line breaks are body bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {post + "Content-Length: 2, 2\r\n\r\nab", "[ab]"},
      {post + "content-length: 02\r\n\r\nab", "[ab]"},
      {post + "Transfer-Encoding: CHUNKED\r\n\r\n2;name=value\r\nab\r\n1 ; x\r\nc\r\n0\r\nX-Trailer: "
              "t\r\nX-Other:\r\n\r\n",
       "[abc]"},
      {"\r\n" + post + "Content-Length: 1\r\n\r\na", "[a]"},
      // What looks like a folded line inside chunk data is data.
      {post + "Transfer-Encoding: chunked\r\n\r\n4\r\n\n x\n\r\n0\r\n\r\n", "[\n x\n]"},
  };
  for (const auto& [bytes, body] : cases) {
    SCOPED_TRACE(bytes);
    RawClient cli(f.s.port);
    // The second request proves that the body ended at the right byte: one byte too few or too
    // many would damage its request line.
    cli.Send(bytes + "GET /n?i=next HTTP/1.1\r\nHost: x\r\n\r\n");
    auto answers = cli.Answers();
    ASSERT_EQ(answers.size(), 2u) << cli.Received();
    EXPECT_EQ(answers[0].body, body);
    EXPECT_EQ(answers[1].body, "next");
  }
}

// "close" anywhere in the Connection list ends the connection after the
// answer; a list without it keeps the connection, however it is spelled.
TEST(KitFraming, CloseAnywhereInTheConnectionListEndsTheConnection) {
  FramingServer f;
  // The flag says whether the value must end the connection. Empty list items, blanks, tabs,
  // letter case and malformed neighbours do not hide a "close", while "closed" is a different word
  // and does not count.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"close", true},      {"keep-alive, close", true}, {"close,,,x", true},      {" ,CLOSE\t, ", true},
      {"a b, close", true}, {"@, close", true},          {"keep-alive,,x", false}, {"closed", false},
  };
  for (const auto& [value, closes] : cases) {
    SCOPED_TRACE(value);
    RawClient cli(f.s.port);
    // The second request asks for the close itself, so the connection ends in every case. What
    // differs is the number of answers: one if the first request already closed it, otherwise two.
    cli.Send("GET /n?i=first HTTP/1.1\r\nHost: x\r\nConnection: " + value +
             "\r\n\r\nGET /n?i=next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto answers = cli.Answers();
    ASSERT_EQ(answers.size(), closes ? 1u : 2u) << cli.Received();
    EXPECT_EQ(answers[0].head.find("Connection: close") != std::string::npos, closes) << answers[0].head;
    EXPECT_TRUE(cli.Closed());
  }
}

// "100 Continue" invites the body only when a handler reads it: a body
// refused before it is read is never sent, and the connection closes.
TEST(KitFraming, ContinueIsSentOnlyForABodyThatIsRead) {
  FramingServer f;
  f.s.engine.Handle("POST", "/refuse", {[](kit::Context& c) { c.AbortWithText(401, "no"); }});
  // Declares five bytes of body that are not sent along, as a client does that waits for the
  // invitation.
  const std::string expect = "Host: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";

  RawClient refused(f.s.port);
  refused.Send("POST /refuse HTTP/1.1\r\n" + expect);
  EXPECT_EQ(refused.Received().find("100 Continue"), std::string::npos) << refused.Received();
  ASSERT_EQ(refused.Answers().size(), 1u) << refused.Received();
  EXPECT_EQ(refused.Answers()[0].status, 401);
  // Five bytes were promised and none arrived. On a connection kept open, a late body could not be
  // told from a new request.
  EXPECT_TRUE(refused.Closed());

  RawClient read(f.s.port);
  read.Send("POST /echo HTTP/1.1\r\n" + expect);
  // The whole output is compared: before the body arrives there is the interim response and
  // nothing else.
  EXPECT_EQ(read.Received(), "HTTP/1.1 100 Continue\r\n\r\n");
  read.Send("hello" + kNextUser);
  // `Received()` still holds the interim response from the first send. It is 25 bytes long, 21 for
  // the status line and 4 for the two CRLFs, and is cut off so that only the final answers are
  // split.
  const std::string after = read.Received().substr(25);
  const auto answers = kittest::SplitAnswers(after);
  ASSERT_EQ(answers.size(), 2u) << read.Received();
  EXPECT_EQ(answers[0].body, "[hello]");
  EXPECT_EQ(answers[1].body, "info");
}

// Heads are capped in header lines and bytes: past either, 431 and the
// connection closed, without holding the whole head in memory.
TEST(KitFraming, HeadsPastTheLimitsAre431) {
  FramingServer f;
  // `count` includes the Host line, so the loop starts at 1 and adds count - 1 headers.
  // `head_with(100, 10)` therefore has exactly 100 header lines.
  auto head_with = [](int count, std::size_t value_size) {
    std::string head = "GET /basics/nothing HTTP/1.1\r\nHost: x\r\n";
    for (int i = 1; i < count; ++i) head += "X-H" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    return head + "\r\n";
  };
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  // The first two cases sit on both sides of the line limit, with values too short for size to
  // matter. The last has few lines, each of 7408 bytes and so shorter than the refused 9008-byte
  // line before it, but together they make 66713 bytes, just over 65 KiB.
  const std::vector<Case> cases = {
      {"100 header lines", head_with(100, 10), 200},
      {"101 header lines", head_with(101, 10), 431},
      {"a line of 9 KB", head_with(2, 9000), 431},
      {"65 KiB in 10 lines", head_with(10, 7400), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient cli(f.s.port);
    cli.Send(c.head);
    auto answers = cli.Answers();
    ASSERT_EQ(answers.size(), 1u) << cli.Received().substr(0, 200);
    EXPECT_EQ(answers[0].status, c.status);
    EXPECT_EQ(cli.Closed(), c.status != 200);
  }

  // 20,000 headers of 1 KB: refused early, the peak memory hardly moves.
  const std::string flood = head_with(20000, 1000);
  ASSERT_TRUE(testsupport::ResetPeakRss()) << "the peak resident memory cannot be measured here";
  const std::size_t before = testsupport::PeakRssKiB();
  RawClient cli(f.s.port);
  cli.Send(flood);
  auto answers = cli.Answers();
  ASSERT_EQ(answers.size(), 1u) << cli.Received().substr(0, 200);
  EXPECT_EQ(answers[0].status, 431);
  // The close is waited for, not checked at once, since it may come some time after the answer.
  EXPECT_TRUE(cli.WaitClosed(std::chrono::seconds(5)));
  // The peak cannot fall without a reset, so the unsigned difference does not wrap. The bound is 8
  // MiB, well below the 20 MB sent: a server in this process that stored the whole head would
  // exceed it.
  EXPECT_LT(testsupport::PeakRssKiB() - before, 8u * 1024u);
}

}  // namespace
