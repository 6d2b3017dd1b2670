/*
 * Runs the HTTP client against a local fake server and checks both what arrives there and what the
 * caller gets back. A test sets the reply with Answer, builds a request from a client, executes it
 * with ToString or ToJSON and then reads the received requests through Log. The reply and the log
 * are shared with the server's threads under one mutex, and Answer has to come before the exchange
 * it is meant for. The tests at the end need no server: they check encoding, masking and a header
 * refused before sending.
 */
#include "tools/request/request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/recorddevice/http_server.h"

namespace tools::request {
namespace {

using namespace std::chrono_literals;
namespace json = framework::json;
using json::Json;

// The defaults are values no test server sends, so a field that still holds "keep" or -1 was not
// written by decoding.
struct Reply {
  std::string name = "keep";
  std::int64_t code = -1;
};
// Found by the JSON library through argument-dependent lookup. Member names match without regard
// to case, and a missing member leaves the field as it was.
void from_json(const Json& j, Reply& r) {
  json::Get(j, "name", r.name);
  json::Get(j, "code", r.code);
}

// A server whose every answer is `reply`, logging what it received.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs on the server's threads. It records a copy of the request and returns a copy of the
    // current reply, both under the lock.
    server_ = std::make_unique<fakes::HttpServer>([this](const fakes::HttpRequest& req) {
      std::lock_guard lock(mu_);
      log_.push_back(req);
      return reply_;
    });
    ASSERT_TRUE(server_->Start());
  }
  // The server's threads use the log: stop them before it goes.
  void TearDown() override { server_->Stop(); }
  std::string Url(std::string_view path) const { return "http://" + server_->Address() + std::string(path); }
  // The reply holds for every later request until the next call, not just for one.
  void Answer(fakes::HttpReply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  // Returns a copy, so a test can index it while the server goes on recording.
  std::vector<fakes::HttpRequest> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }

  // Declared first and therefore destroyed last, after the mutex and the log its handler uses.
  // That is why TearDown has to stop it explicitly.
  std::unique_ptr<fakes::HttpServer> server_;
  std::mutex mu_;
  fakes::HttpReply reply_;
  std::vector<fakes::HttpRequest> log_;
};

using RequestTest = ServerFixture;

TEST_F(RequestTest, StatusCodesDecideSuccess) {
  struct Case {
    int status;
    bool when_fail;
    bool ok;
    std::string error;  // expected text when it fails ("" = any)
  };
  // Success runs from 200 to 300 inclusive: 199 and 301 are the nearest failures on each side. The
  // last two rows send the same 400 and differ only in whether the request accepts failing
  // answers.
  const Case cases[] = {
      {199, false, false, ""},
      {200, false, true, ""},
      {300, false, true, ""},
      {301, false, false, "http response rrr: method: GET. status code: 301, body: {\"name\":\"n\",\"code\":7}"},
      {500, false, false, "http response rrr: method: GET. status code: 500, body: {\"name\":\"n\",\"code\":7}"},
      {400, false, false, "http response rrr: method: GET. status code: 400, body: {\"name\":\"n\",\"code\":7}"},
      {400, true, true, ""},
  };
  auto cli = NewClient(WithTimeout(2s));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fakes::HttpReply r;
    r.status = c.status;
    r.body = R"({"name":"n","code":7})";
    // A redirect must not be followed.
    if (c.status == 301) r.headers.emplace_back("Location", Url("/elsewhere"));
    Answer(r);
    auto req = cli.Get(Url("/status"));
    // Makes the request treat a failing status as an answer to decode, so the body of the 400
    // reaches `out`.
    if (c.when_fail) req.WithResponseWhenFail();
    Reply out;
    auto st = req.ToJSON(&out);
    EXPECT_EQ(st.has_value(), c.ok) << (st ? "" : st.error().Text());
    if (c.ok) {
      EXPECT_EQ(out.name, "n");
      EXPECT_EQ(out.code, 7);
      ASSERT_NE(req.Response(), nullptr);
      EXPECT_EQ(req.Response()->status_code, c.status);
    } else {
      // On failure the target keeps its old content, even though the body would have decoded.
      EXPECT_EQ(out.name, "keep");
      if (!c.error.empty()) {
        EXPECT_EQ(st.error().Text(), c.error);
      }
    }
  }
  for (const auto& req : Log()) EXPECT_NE(req.path, "/elsewhere");
}

TEST_F(RequestTest, QueryAndFormEncoding) {
  Answer({});
  auto cli = NewClient();
  // Names are sent in sorted order and the values of one name in the order given. A space becomes
  // "+", "&" becomes %26, "/" becomes %2F, and "ü" is written as its two UTF-8 bytes %C3%BC, while
  // "~" stays as it is.
  Values v{{"b", {"2"}}, {"a", {"1"}}, {"x y", {"a&b/ü~", "2"}}};
  ASSERT_TRUE(cli.Get(Url("/q")).Query(v).ToString());
  ASSERT_TRUE(cli.Get(Url("/q?x=1")).Query({{"b", {"2"}}, {"a", {"1"}}}).ToString());
  ASSERT_TRUE(cli.Post(Url("/f")).Form(v).ToString());
  auto log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/q?a=1&b=2&x+y=a%26b%2F%C3%BC~&x+y=2");
  // Parameters already in the address stay in front, unsorted, and the new ones follow after "&".
  EXPECT_EQ(log[1].target, "/q?x=1&a=1&b=2");
  EXPECT_EQ(log[2].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(log[2].body, "a=1&b=2&x+y=a%26b%2F%C3%BC~&x+y=2");
}

TEST_F(RequestTest, JsonBodyBytesAndHeaders) {
  Answer({});
  auto cli = NewClient();
  ASSERT_TRUE(cli.Post(Url("/j"))
                  .SetHeader("x-custom-NAME", "v1")
                  .SetHeader("X-Custom-Name", "v2")
                  .SetBasicAuth("user", "pa:ss")
                  .JSON(Json{{"html", "<a&b>"}, {"n", 1}})
                  .ToString());
  // A null JSON value sends an empty body but still sets the JSON content type, unlike the plain
  // POST after it, which sends no content type.
  ASSERT_TRUE(cli.Post(Url("/null")).JSON(Json()).ToString());
  ASSERT_TRUE(cli.Post(Url("/empty")).ToString());
  // Two mebibytes, to show that a large body arrives whole and without an "Expect" header that
  // would wait for the server's consent.
  std::string big(2 * 1024 * 1024, 'x');
  ASSERT_TRUE(cli.Put(Url("/big")).Body(StringReader(big)).ToString());
  ASSERT_TRUE(cli.Get(Url("/getbody")).JSON(Json{{"k", "v"}}).ToString());

  auto log = Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].body, "{\"html\":\"\\u003ca\\u0026b\\u003e\",\"n\":1}\n");
  EXPECT_EQ(log[0].Header("Content-Type"), "application/json; charset=utf-8");
  // Header names are compared without regard to case, so the second call replaces the first value
  // instead of adding another header.
  EXPECT_EQ(log[0].Header("X-Custom-Name"), "v2");
  // The Base64 form of "user:pa:ss". Only the first colon separates the two parts, so a password
  // may contain one.
  EXPECT_EQ(log[0].Header("Authorization"), "Basic dXNlcjpwYTpzcw==");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[1].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(log[2].Header("Content-Type"), "");
  EXPECT_EQ(log[2].Header("Content-Length"), "0");
  EXPECT_EQ(log[3].method, "PUT");
  EXPECT_EQ(log[3].body.size(), big.size());
  EXPECT_EQ(log[3].Header("Expect"), "");
  EXPECT_EQ(log[4].method, "GET");
  EXPECT_EQ(log[4].body, "{\"k\":\"v\"}\n");
}

// One pooled connection serves exchanges of every kind in turn: nothing of
// one (method, body, read callback) carries over into the next.
TEST_F(RequestTest, ReusedConnectionCarriesNothingOver) {
  Answer({});
  auto cli = NewClient();
  const Values fields{{"token", {"t"}}};
  // The order puts requests without a body right after requests with one, and a HEAD between two
  // GETs, so that a leftover method, body or length would show in the next request.
  ASSERT_TRUE(cli.Post(Url("/1")).JSON(Json{{"k", 1}}).ToString());
  ASSERT_TRUE(cli.Get(Url("/2")).ToString());
  ASSERT_TRUE(cli.Head(Url("/3")).ToString());
  ASSERT_TRUE(cli.Get(Url("/4")).ToString());
  ASSERT_TRUE(cli.Post(Url("/5")).StreamFileWithFields("f", "a.bin", StringReader("abc"), 3, fields).ToString());
  ASSERT_TRUE(cli.Delete(Url("/6")).ToString());
  ASSERT_TRUE(cli.Put(Url("/7")).ToString());
  ASSERT_TRUE(cli.Post(Url("/8")).Form(fields).ToString());
  ASSERT_TRUE(cli.Get(Url("/9")).ToString());
  auto log = Log();
  ASSERT_EQ(log.size(), 9u);
  struct Want {
    std::string method;
    bool body;
  };
  const Want want[] = {{"POST", true},    {"GET", false}, {"HEAD", false}, {"GET", false}, {"POST", true},
                       {"DELETE", false}, {"PUT", false}, {"POST", true},  {"GET", false}};
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(log[i].target);
    EXPECT_EQ(log[i].method, want[i].method);
    EXPECT_EQ(!log[i].body.empty(), want[i].body);
    // Content-Length is missing exactly when there is no body and the method is not PUT. The empty
    // PUT still carries the header; GET, HEAD and DELETE do not.
    EXPECT_EQ(log[i].Header("Content-Length").empty(), !want[i].body && log[i].method != "PUT");
  }
  // A streamed body announces its full length, including the boundaries and fields around the
  // three file bytes.
  EXPECT_EQ(log[4].Header("Content-Length"), std::to_string(log[4].body.size()));
  EXPECT_EQ(log[7].body, "token=t");
  // Without this check the test could pass on nine separate connections, where nothing could carry
  // over.
  EXPECT_EQ(server_->ConnectionsAccepted(), 1u);
}

TEST_F(RequestTest, MultipartBodies) {
  Answer({});
  auto cli = NewClient();
  // A Reader fills the span and returns the number of bytes written, or an error. This one yields
  // a single byte and then fails, so the error comes in the middle of the file.
  Reader failing = [calls = 0](std::span<char> buf) mutable -> framework::errors::Result<std::size_t> {
    if (calls++ == 0) {
      buf[0] = 'x';
      return 1;
    }
    return framework::errors::Fail("disk gone");
  };
  Reply out;
  auto req = cli.Post(Url("/up")).FileWithFields("filename", "a.bin", failing, {{"token", {"t"}}});
  auto st = req.ToJSON(&out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "copy file: disk gone");
  EXPECT_EQ(req.ToString().error().Text(), "copy file: disk gone");  // every execution reports it
  // The multipart body is built completely before sending, so a failed read leaves no trace on the
  // server.
  EXPECT_TRUE(Log().empty());

  // The quote in the file name has to be escaped, or it would end the name early. The line break
  // inside the file content must travel unchanged.
  ASSERT_TRUE(cli.Post(Url("/up"))
                  .FileWithFields("filename", "up\"d.bin", StringReader("ROM\r\nBYTES"),
                                  {{"token", {"t1"}}, {"iDefPath", {"1"}}})
                  .ToString());
  ASSERT_TRUE(cli.Post(Url("/bytes")).FileWithBytes("f", "b.bin", "raw").ToString());
  auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  std::string type = log[0].Header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // Takes everything after the first "=", which is the boundary that the checks below look for.
  std::string boundary = type.substr(type.find('=') + 1);
  const std::string& b = log[0].body;
  EXPECT_NE(b.find("Content-Disposition: form-data; name=\"filename\"; filename=\"up\\\"d.bin\"\r\n"
                   "Content-Type: application/octet-stream\r\n\r\nROM\r\nBYTES\r\n--" +
                   boundary),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("name=\"token\"\r\n\r\nt1\r\n"), std::string::npos);
  EXPECT_NE(b.find("name=\"iDefPath\"\r\n\r\n1\r\n"), std::string::npos);
  // The last boundary carries two more dashes, which mark the end of the multipart body.
  EXPECT_TRUE(b.ends_with("--" + boundary + "--\r\n"));
  EXPECT_NE(log[1].body.find("filename=\"b.bin\"\r\nContent-Type: application/octet-stream\r\n\r\nraw\r\n"),
            std::string::npos);
}

// A streamed file part sends the same bytes as the built one, exactly the
// size given; a reader that fails or ends early fails the exchange.
TEST_F(RequestTest, StreamedMultipartBodies) {
  Answer({});
  auto cli = NewClient(WithTimeout(2s));
  std::string data(300000, '\0');
  // The cast keeps the low eight bits, so byte 9 is 279 - 256 = 23. Multiples of 31 alone would
  // repeat every 256 bytes; adding i / 977 shifts the pattern, so that a lost, doubled or swapped
  // block is noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 977);
  const Values fields{{"token", {"t1"}}, {"iDefPath", {"1"}}};
  ASSERT_TRUE(cli.Post(Url("/built")).FileWithFields("filename", "rom.bin", StringReader(data), fields).ToString());
  // A longer reader: only the size given travels.
  ASSERT_TRUE(cli.Post(Url("/streamed"))
                  .StreamFileWithFields("filename", "rom.bin", StringReader(data + "MORE"), data.size(), fields)
                  .ToString());
  auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  // The two requests use different boundaries, so each one is replaced by "B" before the bodies
  // are compared.
  auto without_boundary = [](const fakes::HttpRequest& r) {
    std::string type = r.Header("Content-Type");
    std::string boundary = type.substr(type.find('=') + 1);
    std::string body = r.body;
    for (auto at = body.find(boundary); at != std::string::npos; at = body.find(boundary, at))
      body.replace(at, boundary.size(), "B");
    return body;
  };
  EXPECT_TRUE(log[1].Header("Content-Type").starts_with("multipart/form-data; boundary="));
  // The size is known beforehand, so the body is sent with a length and not in chunks.
  EXPECT_EQ(log[1].Header("Transfer-Encoding"), "");
  EXPECT_EQ(without_boundary(log[1]), without_boundary(log[0]));

  struct Case {
    std::string name;
    Reader reader;
    std::string text;
  };
  Reader failing = [calls = 0](std::span<char> buf) mutable -> framework::errors::Result<std::size_t> {
    if (calls++ == 0) {
      buf[0] = 'x';
      return 1;
    }
    return framework::errors::Fail("disk gone");
  };
  // The size promised below is 10 bytes. The short reader ends after 3, and the error names both
  // numbers.
  const std::vector<Case> cases = {
      {"failing", failing, "copy file: disk gone"},
      {"short", StringReader("abc"), "copy file: the file ended after 3 of 10 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const, so the request works on a copy of the reader, with its own call
    // counter.
    auto st = cli.Post(Url("/bad")).StreamFileWithFields("filename", "a.bin", c.reader, 10, fields).ToString();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.text);
  }
  // Missing form values fail before anything is sent.
  auto empty = cli.Post(Url("/bad")).StreamFileWithFields("f", "a.bin", StringReader("abc"), 3, {{"x", {}}}).ToString();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "write field: form value \"x\" holds no value");
  // The two requests are the good ones from the start of the test.
  EXPECT_EQ(Log().size(), 2u);  // no cut-off body reached the server as a request
}

TEST_F(RequestTest, ExchangeFailuresAreNamedByPhase) {
  // The time limit covers the whole exchange, headers and body together. It is kept short because
  // two of the cases below have to run into it.
  auto cli = NewClient(WithTimeout(300ms));
  // The headers arrive, the body trickles past the time limit.
  fakes::HttpReply trickle;
  trickle.body = std::string(100, 'x');
  trickle.trickle = 20ms;
  Answer(trickle);
  auto start = std::chrono::steady_clock::now();
  auto st = cli.Get(Url("/slow")).ToString();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("read body: ")) << st.error().Text();
  // The margin above 300 ms allows for a slow machine, but still shows that arriving bytes do not
  // extend the limit.
  EXPECT_LT(took, 1500ms);

  // No header block within the limit.
  fakes::HttpReply late;
  late.delay = 1s;
  Answer(late);
  auto req = cli.Get(Url("/late"));
  st = req.ToString();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("http execute request: ")) << st.error().Text();
  // No header block was received, so there is no response to hand out, not even a partial one.
  EXPECT_EQ(req.Response(), nullptr);

  // Connection closed half way through the body.
  fakes::HttpReply cut;
  cut.body = std::string(100, 'y');
  // The headers promise 100 bytes. The early close then counts as a failure to read the body, not
  // as a shorter answer.
  cut.close_after_headers = true;
  Answer(cut);
  st = cli.Get(Url("/cut")).ToString();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("read body: ")) << st.error().Text();

  // Nobody listening.
  std::string url = Url("/gone");
  // Nobody listens on the port any more, so connecting fails. TearDown calls Stop again, which
  // means Stop has to bear being called twice.
  server_->Stop();
  st = cli.Get(url).ToString();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("http execute request: ")) << st.error().Text();

  // Bad method, bad address, unsupported scheme: nothing is sent.
  EXPECT_TRUE(Request(cli, "BREW", url).ToString().error().Text().starts_with("http new request: "));
  // An address that cannot be parsed fails while the request is built. The ftp address parses, so
  // it fails only on execution, and the error prefix differs accordingly.
  EXPECT_TRUE(cli.Get("http://[::1").ToString().error().Text().starts_with("http new request: "));
  EXPECT_TRUE(cli.Get("ftp://127.0.0.1/x").ToString().error().Text().starts_with("http execute request: "));
}

TEST_F(RequestTest, ContextCancelsTheExchange) {
  fakes::HttpReply late;
  late.delay = 2s;
  Answer(late);
  // The client's own limit of 5 s and the server's delay of 2 s are both longer than the context's
  // 200 ms, so an end before 1.5 s can only come from the context.
  auto cli = NewClient(WithTimeout(5s));
  auto ctx = Context::WithTimeout(200ms);
  auto start = std::chrono::steady_clock::now();
  auto st = cli.Get(Url("/ctx")).WithContext(ctx).ToString();
  ASSERT_FALSE(st);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(st.error().Text().starts_with("http execute request: ")) << st.error().Text();

  auto cancelled = Context::WithCancel();
  // Cancelled before the exchange starts, so the outcome does not depend on timing.
  cancelled.Cancel();
  st = cli.Get(Url("/ctx")).WithContext(cancelled).ToString();
  EXPECT_EQ(st.error().Text(), "http execute request: context canceled");
}

TEST_F(RequestTest, UndecodableRepliesAndShownBodies) {
  std::vector<std::string> lines;
  // The callback writes to a local vector, so the output has to be reset before the test returns.
  framework::log::SetOutput([&](std::string_view l) { lines.emplace_back(l); });
  // The body of an answer that cannot be decoded is logged at debug level, which has to be
  // switched on to see it.
  framework::log::SetLevel(framework::log::Level::Debug);
  auto cli = NewClient();

  fakes::HttpReply r;
  r.body = "not json, token=abc123&x=1";
  Answer(r);
  Reply out;
  auto st = cli.Get(Url("/x")).ToJSON(&out);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("unmarshal response: ")) << st.error().Text();
  bool logged = false;
  for (const auto& l : lines) {
    // The mask covers the value up to the "&"; the harmless rest stays readable.
    if (l.find("response: not json, token=***&x=1") != std::string::npos) logged = true;
    EXPECT_EQ(l.find("abc123"), std::string::npos) << l;
  }
  EXPECT_TRUE(logged);

  // Wrong member type fails; name matched without regard to case; missing keeps.
  r.body = R"({"NAME":"upper","code":"seven"})";
  Answer(r);
  // Starts from the defaults again, so that content of the previous decoding cannot satisfy the
  // checks.
  out = Reply{};
  EXPECT_FALSE(cli.Get(Url("/x")).ToJSON(&out));
  r.body = R"({"NAME":"upper","extra":1})";
  Answer(r);
  out = Reply{};
  ASSERT_TRUE(cli.Get(Url("/x")).ToJSON(&out));
  EXPECT_EQ(out.name, "upper");
  EXPECT_EQ(out.code, -1);

  // Error texts mask secrets and are capped.
  r.status = 500;
  // The secrets sit inside a nested object under differently written names, and the long padding
  // pushes the text over the length limit.
  r.body =
      Json{{"data", Json{{"Password", "hunter2"}, {"access_token", "zzz"}}}, {"pad", std::string(10000, 'p')}}.dump();
  Answer(r);
  auto failed = cli.Get(Url("/x?token=querysecret")).ToString();
  ASSERT_FALSE(failed);
  const auto& text = failed.error().Text();
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("zzz"), std::string::npos);
  EXPECT_EQ(text.find("querysecret"), std::string::npos);
  EXPECT_NE(text.find("\"Password\":\"***\""), std::string::npos);
  // The limit applies to the shown body alone, so the fixed text in front is added to it.
  EXPECT_LE(text.size(),
            std::string("http response rrr: method: GET. status code: 500, body: ").size() + kShownBodyLimit);

  // The pointer needs a type because ToJSON deduces its target from it; a null pointer gives an
  // error and is not written through.
  Reply* null_target = nullptr;
  EXPECT_EQ(cli.Get(Url("/x")).ToJSON(null_target).error().Text(), "needs a pointer to a value");
  framework::log::ResetOutput();
  framework::log::SetLevel(framework::log::Level::Info);
}

// A secret in an answer the client cannot decode or that fails reaches
// neither the debug line nor the error text the caller shows, whatever the
// shape of the body (the parser's error quoted what it had read).
TEST_F(RequestTest, SecretsOfFailedAnswersNeverShow) {
  std::vector<std::string> lines;
  framework::log::SetOutput([&](std::string_view l) { lines.emplace_back(l); });
  framework::log::SetLevel(framework::log::Level::Debug);
  auto cli = NewClient();
  // In turn: a wrong type for the code, a wrong type for the name, a missing closing brace, a
  // value without quotes, and a string that never ends. Masking therefore cannot depend on the
  // body being valid JSON.
  const std::string bodies[] = {
      R"({"code":"x","data":{"serverPasswd":"s3cretValue"}})",
      R"({"name":1,"session_key":"s3cretValue"})",
      R"({"PassWord":"s3cretValue")",
      R"({"Pwd":s3cretValue})",
      R"({"pwd":"s3cretValue)",
  };
  for (const auto& body : bodies) {
    // Status 200 leads to the decoding error and 500 to the status error. Each path builds its own
    // text from the same body.
    for (int status : {200, 500}) {
      lines.clear();
      fakes::HttpReply r;
      r.status = status;
      r.body = body;
      Answer(r);
      Reply out;
      auto st = cli.Get(Url("/x")).ToJSON(&out);
      ASSERT_FALSE(st) << body;
      // Searches for the beginning of the value only, so a secret that was cut short is found as
      // well.
      EXPECT_EQ(st.error().Text().find("s3cret"), std::string::npos) << st.error().Text();
      for (const auto& l : lines) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
    }
  }
  framework::log::ResetOutput();
  framework::log::SetLevel(framework::log::Level::Info);
}

TEST_F(RequestTest, OneClientManyThreadsReusesConnections) {
  fakes::HttpReply r;
  r.body = R"({"name":"n","code":1})";
  Answer(r);
  constexpr int kThreads = 8, kEach = 25;
  // Sends kEach requests from each of kThreads threads through one shared client and returns how
  // many came back decoded with code 1. A full success is 8 x 25 = 200.
  auto hammer = [&](const Client& cli) {
    // Counted atomically by all the threads; it is read only after every one of them has been
    // joined.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          Reply out;
          if (cli.Get(Url("/many")).ToJSON(&out) && out.code == 1) ++ok;
        }
      });
    }
    for (auto& t : threads) t.join();
    return ok.load();
  };

  // With room for every thread's connection in the pool, no connection is
  // ever dialled twice: at most one per thread.
  TransportOptions roomy;
  // One idle slot per thread: a connection handed back always finds room and is kept for the next
  // request.
  roomy.max_idle_per_host = kThreads;
  auto pooled = NewClient(WithTransport(Transport::New(roomy)));
  EXPECT_EQ(hammer(pooled), kThreads * kEach);
  EXPECT_LE(server_->ConnectionsAccepted(), static_cast<std::size_t>(kThreads));

  // The default keeps 2 per host: connections beyond them are closed when
  // handed back, yet some are reused.
  auto before = server_->ConnectionsAccepted();
  auto cli = NewClient();
  EXPECT_EQ(hammer(cli), kThreads * kEach);
  // Fewer new connections than the 200 requests means that at least one was reused. No tighter
  // bound holds, as it depends on how the threads overlap.
  EXPECT_LT(server_->ConnectionsAccepted() - before, static_cast<std::size_t>(kThreads * kEach));
  EXPECT_LE(cli.GetTransport()->IdleCount(), 2u);

  // One thread in sequence uses one connection.
  before = server_->ConnectionsAccepted();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(cli.Get(Url("/seq")).ToString());
  // At most one, because an idle connection left by the threads may serve the whole sequence
  // without a new dial.
  EXPECT_LE(server_->ConnectionsAccepted() - before, 1u);
}

TEST_F(RequestTest, IdleConnectionsExpire) {
  Answer({});
  // A clock the test sets by hand, in seconds. It is shared with the transport's function, which
  // keeps it alive as long as the transport may ask for the time.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  TransportOptions t;
  t.idle_timeout = 90s;
  t.now = [now] { return TransportOptions::Clock::time_point(std::chrono::seconds(now->load())); };
  auto cli = NewClient(WithTransport(Transport::New(t)), KeepAlive(1s));
  ASSERT_TRUE(cli.Get(Url("/a")).ToString());
  ASSERT_TRUE(cli.Get(Url("/a")).ToString());
  EXPECT_EQ(server_->ConnectionsAccepted(), 1u);
  EXPECT_EQ(cli.GetTransport()->IdleCount(), 1u);
  // One second beyond the idle limit of 90 s. The pool then counts no idle connection, and the
  // next request has to open a second one.
  now->store(91);
  EXPECT_EQ(cli.GetTransport()->IdleCount(), 0u);
  ASSERT_TRUE(cli.Get(Url("/a")).ToString());
  EXPECT_EQ(server_->ConnectionsAccepted(), 2u);
  // The given transport is used as it is: keep-alive of the option is ignored.
  EXPECT_EQ(cli.GetTransport()->Options().keep_alive, 30s);
}

TEST(RequestEncodingTest, ValuesAndHeaderNames) {
  // The "+" must become %2B, since a bare "+" stands for a space. "é" is escaped as two bytes, and
  // "*" is escaped too.
  EXPECT_EQ(QueryEscape("a b+c/é*"), "a+b%2Bc%2F%C3%A9%2A");
  EXPECT_EQ(EncodeValues({}), "");
  // Pairs given in name order are written as the map of the same values.
  std::string pairs = "x";
  // Appends directly behind the existing text without a separator: "x" is followed at once by the
  // first pair. A caller has to put "?" or "&" there itself.
  AppendQuery(pairs, {{"a b", "1&2"}, {"c", ""}, {"é", "~-_."}});
  EXPECT_EQ(pairs, "x" + EncodeValues({{"a b", {"1&2"}}, {"c", {""}}, {"é", {"~-_."}}}));
  EXPECT_EQ(CanonicalHeaderKey("content-TYPE"), "Content-Type");
  // A space is not allowed in a header name, so the name is returned unchanged instead of being
  // partly capitalised.
  EXPECT_EQ(CanonicalHeaderKey("x-a b"), "x-a b");
  // Secrets are masked at any depth, in lists as well as objects, while the structure around them
  // is kept.
  EXPECT_EQ(ShownBody(R"({"a":{"token":"t","list":[{"pwd":"p"}]}})"),
            R"({"a":{"token":"***","list":[{"pwd":"***"}]}})");
  // Text that is not JSON is masked as well, both in the quoted form and in the name=value form,
  // which ends at the semicolon here.
  EXPECT_EQ(ShownBody("\"refresh_token\": \"r\", client_secret=s;"), "\"refresh_token\": \"***\", client_secret=***;");
  std::string chinese;
  // Each character takes three bytes in UTF-8, 6000 in all. A length divisible by three shows that
  // the text was not cut inside a character.
  for (int i = 0; i < 2000; ++i) chinese += "中";
  auto shown = ShownBody(chinese);
  EXPECT_LE(shown.size(), kShownBodyLimit);
  EXPECT_EQ(shown.size() % 3, 0u);
}

// A line break in a value would let it add a header of its own. The exchange is refused with an
// error that names the header but does not repeat the value.
TEST(RequestHeaderTest, HeaderValuesCannotCarryLineBreaks) {
  auto cli = NewClient();
  auto st = cli.Get("http://127.0.0.1:1/").SetHeader("X-A", "v\r\nInjected: 1").ToString();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "http execute request: invalid header field value for \"X-A\"");
}

}  // namespace
}  // namespace tools::request
