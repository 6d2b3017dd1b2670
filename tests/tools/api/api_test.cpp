/*
 * Tests the API layer: error codes, the request context, route groups and their checks, body
 * rules, file replies and the route book. Most tests use the ApiServer fixture: they register
 * middleware and routes on app_->engine, call Start, and then compare real HTTP answers with a
 * table. The fixture's done handler notes the requests handed on after their answer, so Done()
 * shows which ones count as completed. Registration comes before Start throughout, and its order
 * matters, because a check covers only what is registered after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "framework/server/kit/test_server.h"
#include "framework/utils/log/log.h"
#include "support/log_capture.h"
#include "tools/api/body.h"
#include "tools/api/group.h"
#include "tools/api/lengths.h"

namespace {

namespace api = tools::api;
namespace kit = framework::server::kit;
using framework::errors::Error;
using framework::json::Json;
using kittest::TestServer;

// Each row gives an error's code, text and HTTP status. Code 0 turns into 1, a code without a
// table entry has an empty text and status 500, and a cause replaces the table's text. Note that
// WithTokenNotFountError yields code 6 with 401, not code 5. Extra arguments are joined with
// spaces, so "a" and "b c" print as [a b c].
TEST(ApiError, CodeTableAndConstructors) {
  struct Case {
    api::Error err;
    api::ErrorCode code;
    std::string text;
    int status;
  };
  const Case cases[] = {
      {api::NewError(1), 1, "服务器内部错误", 500},
      {api::NewError(2), 2, "参数错误", 400},
      {api::NewError(3), 3, "缺少必要参数", 400},
      {api::NewError(4), 4, "参数无效", 400},
      {api::NewError(5), 5, "访问令牌未找到", 500},
      {api::NewError(6), 6, "未授权", 401},
      {api::NewError(7), 7, "禁止访问", 403},
      {api::NewError(8), 8, "未找到", 404},
      {api::NewError(9), 9, "", 500},
      {api::NewError(20502), 20502, "", 500},
      {api::NewError(0), 1, "服务器内部错误", 500},
      {api::Error(0), 1, "服务器内部错误", 500},
      {api::Error(0, Error("cause")), 1, "cause", 500},
      {api::WithInternalError(Error("redis: nil")), 1, "redis: nil", 500},
      {api::WithUnauthorizedError(), 6, "未授权", 401},
      {api::WithTokenNotFountError(), 6, "未授权", 401},
      {api::WithForbiddenError(Error("no 9008")), 7, "no 9008", 403},
      {api::WithParamsInvalidError(Error("bad id")), 4, "bad id", 400},
      {api::WithParamsInvalidError(Error("bad id"), "a", "b c"), 4, "error: bad id, [a b c]", 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Code(), c.code) << c.text;
    EXPECT_EQ(c.err.Text(), c.text) << c.code;
    EXPECT_EQ(c.err.StatusCode(), c.status) << c.code;
  }
  // The JSON form holds the code alone; the cause must not show up in it.
  Json j = api::NewError(7, Error("cause not written"));
  EXPECT_EQ(j.dump(), R"({"code":7})");
  static_assert(sizeof(api::ErrorCode) >= 4);
}

// A Context is a handle: lines and values added through a copy appear in the first one too, in the
// order of the calls. AddLog with two arguments adds two separate lines.
TEST(ApiContext, AuditLinesInOrderAndStoreValues) {
  auto c = api::Context::Detached();
  EXPECT_TRUE(c.GetLogs().empty());
  c.AddLog("添加设备");
  api::Context copy = c;  // copies refer to the same request
  copy.AddLog(std::string("名称：a"), "地址：b");
  EXPECT_EQ(c.GetLogs(), (std::vector<std::string>{"添加设备", "名称：a", "地址：b"}));
  c.Set("user", 42);
  EXPECT_EQ(*copy.GetAs<int>("user"), 42);
  EXPECT_EQ(copy.GetAs<std::string>("user"), nullptr) << "another type counts as none";
}

struct IDRequest {
  std::int64_t id = 0;
};
// The key is found in another letter case as well: JsonEnvelopeTable sends {"ID":12} and expects
// 12 back.
void from_json(const Json& j, IDRequest& r) { framework::json::Get(j, "id", r.id); }

// Serves as an answer in JsonEnvelopeTable and, in the route book test, as a declared request that
// differs from the IDRequest the handler reads.
struct Record {
  std::string name;
};
void to_json(Json& j, const Record& r) { j = Json{{"name", r.name}}; }

// Gives each test a fresh server and an empty list of completed requests. The mutex guards done_,
// because the handler that fills it may run on another thread than the test that reads it.
class ApiServer : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<TestServer>();
    // An entry is the path, a space and the route's name; a route without a name leaves a trailing
    // space, as in "/t/record ".
    app_->engine.UseDone([this](kit::Context& c) {
      std::lock_guard lk(mu_);
      done_.push_back(c.Req().path + " " + c.RouteName());
    });
  }
  std::vector<std::string> Done() {
    std::lock_guard lk(mu_);
    return done_;
  }
  std::unique_ptr<TestServer> app_;
  std::mutex mu_;
  std::vector<std::string> done_;
};

// A handler's error still answers with HTTP 200; only the envelope's status tells it from success,
// which is 0. A reply without a value has no "data" key, while an empty list or object keeps it.
TEST_F(ApiServer, JsonEnvelopeTable) {
  auto g = api::NewGroup(app_->engine.Root(), "/t");
  g.Post(
       "/none", [](api::Context) { return api::Reply(); }, "无值")
      .Post("/empty-list", [](api::Context) -> api::Reply { return Json::array(); })
      .Post("/empty-record", [](api::Context) -> api::Reply { return Json::object(); })
      .Post("/record", [](api::Context) -> api::Reply { return std::vector<Record>{{"<课>"}}; })
      .Post("/redis", [](api::Context) -> api::Reply { return api::WithInternalError(Error("redis: nil")); })
      .Post("/decode", [](api::Context c) -> api::Reply {
        // BindJSON gives either the record or an API error; returning that error makes it the
        // envelope's status and message.
        auto req = api::BindJSON<IDRequest>(c);
        if (!req) return req.error();
        return Json(req->id);
      });
  app_->Start();
  auto cli = app_->Client();
  struct Case {
    std::string path, body, want;
    bool audited;
  };
  const Case cases[] = {
      {"/t/none", "", R"({"message":"success","status":0})", true},
      {"/t/empty-list", "", R"({"data":[],"message":"success","status":0})", true},
      {"/t/empty-record", "", R"({"data":{},"message":"success","status":0})", true},
      {"/t/record", "", R"({"data":[{"name":"\u003c课\u003e"}],"message":"success","status":0})", true},
      {"/t/redis", "", R"({"message":"redis: nil","status":1})", false},
      {"/t/decode", R"({"ID":12})", R"({"data":12,"message":"success","status":0})", true},
  };
  for (const auto& c : cases) {
    auto r = cli.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 200) << c.path;
    EXPECT_EQ(r->body, c.want) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r->get_header_value_count("Content-Type"), 1u);
  }
  // A value of the wrong type and a body cut off in the middle both give code 4. For the wrong
  // type, the message must also name the field.
  auto bad = cli.Post("/t/decode", R"({"id":"x"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 200);
  auto env = Json::parse(bad->body);
  EXPECT_EQ(env["status"], 4);
  EXPECT_NE(env["message"].get<std::string>().find("id"), std::string::npos) << bad->body;
  auto broken = cli.Post("/t/decode", R"({"id":)", "application/json");
  ASSERT_TRUE(broken);
  EXPECT_EQ(Json::parse(broken->body)["status"], 4);

  // Only successful requests are expected, in the order sent. The two failed decodes above are
  // absent from this list too, so the comparison also proves that they were not handed on.
  std::vector<std::string> want_done;
  for (const auto& c : cases)
    if (c.audited) want_done.push_back(c.path + (c.path == "/t/none" ? " 无值" : " "));
  EXPECT_EQ(Done(), want_done);
}

// An error from middleware is sent as plain text with the error's own HTTP status, unlike a
// handler's error, which travels in a 200 envelope. Each row gets its own group, so each path has
// just one refusing check.
TEST_F(ApiServer, MiddlewareRefusalsStopTheChain) {
  std::atomic<int> main_calls{0};
  struct Case {
    std::string path;
    api::Error err;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/m/6", api::WithUnauthorizedError(), 401, "未授权"},
      {"/m/5", api::NewError(5), 500, "访问令牌未找到"},
      {"/m/9", api::NewError(9), 500, ""},
      {"/m/1", api::WithInternalError(Error("dial tcp: refused")), 500, "dial tcp: refused"},
  };
  for (const auto& c : cases) {
    // Copied into the lambda, because the middleware runs long after this loop step has ended.
    api::Error e = c.err;
    api::NewGroup(app_->engine.Root(), c.path, {[e](api::Context) -> std::optional<api::Error> { return e; }})
        .Post("/x", [&](api::Context) {
          ++main_calls;
          return api::Reply();
        });
  }
  app_->Start();
  auto cli = app_->Client();
  for (const auto& c : cases) {
    auto r = cli.Post(c.path + "/x", "{}", "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
  // A refusal must stop both the route's handler and the done handler.
  EXPECT_EQ(main_calls, 0);
  EXPECT_TRUE(Done().empty());
}

// Shows that a check covers only what comes after it. "/site/login" is registered before
// site.Use(deny) and stays open, "/site/info" comes later and gets 401. For the check on the whole
// engine, the moment the group is created decides: `basics` exists before it, so "/basics/info"
// stays open although that route is added afterwards, while "/log/list" gets 401.
TEST_F(ApiServer, RegistrationOrderWithCorsAndDebugRoutes) {
  // nullopt lets the request go on; an error ends it there.
  auto deny = [](api::Context c) -> std::optional<api::Error> {
    if (c.Header("Token") == "ok") return std::nullopt;
    return api::WithUnauthorizedError();
  };
  auto ok = [](api::Context) { return api::Reply(); };
  app_->engine.Use(api::WithCORS());
  auto site = api::NewGroup(app_->engine.Root(), "/site");
  site.Post("/login", ok, "登录");
  {
    // Only the exact name "dev" opens a debug route. "Dev" and "development" register nothing, so
    // they answer 404 below and add no warning; the second count, over all such lines, must
    // therefore stay at 1.
    testsupport::LogCapture log;
    site.WithEnv("dev").DebugPost("/dev", ok);
    site.WithEnv("Dev").DebugPost("/cap-dev", ok);
    site.WithEnv("development").DebugPost("/development", ok);
    EXPECT_EQ(log.Count({"warn", "development route /site/dev is open"}), 1) << log.All();
    EXPECT_EQ(log.Count("development route"), 1) << log.All();
  }
  site.Use(deny);
  site.Post("/info", ok);
  auto basics = api::NewGroup(app_->engine.Root(), "/basics");  // before the app-wide check
  app_->engine.Use(api::CreateMiddleware(deny));
  basics.Post("/info", ok);
  auto log = api::NewGroup(app_->engine.Root(), "/log");
  log.Post("/list", ok);
  // Customize hands out the underlying router group, so the handler has to be wrapped with
  // JSONHandler and the name set by hand. That name must still reach the done handler, which the
  // last check of this test looks for.
  basics.Customize([](kit::RouterGroup& g) {
    g.GET("/get", api::JSONHandler([](api::Context) { return api::Reply(); })).Name("自定义");
  });
  app_->Start();
  auto cli = app_->Client();
  struct Case {
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"/site/login", 200}, {"/site/dev", 200},    {"/site/cap-dev", 404}, {"/site/development", 404},
      {"/site/info", 401},  {"/basics/info", 200}, {"/log/list", 401},
  };
  for (const auto& c : cases) {
    auto r = cli.Post(c.path, "{}", "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    // A count of 1 catches a header that is missing as well as one that is added twice.
    if (c.status == 200) {
      EXPECT_EQ(r->get_header_value_count("Access-Control-Allow-Origin"), 1u) << c.path;
      EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "POST, OPTIONS");
      EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Token");
    }
  }
  // The path refused in the table passes once the header carries the value that `deny` accepts, so
  // the 401 came from the check and not from the route.
  auto with_token = cli.Post("/log/list", {{"Token", "ok"}}, "{}", "application/json");
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->status, 200);
  auto custom = cli.Get("/basics/get");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->status, 200);
  auto done = Done();
  EXPECT_NE(std::find(done.begin(), done.end(), "/basics/get 自定义"), done.end());
}

// The same kind of error that ends a request in ordinary middleware has no effect on the client
// here: the answer is already settled, so the error can only become a log line.
TEST_F(ApiServer, DoneHandlerErrorAfterTheAnswerIsOnlyLogged) {
  std::vector<std::string> logged;
  framework::log::SetOutput([&](std::string_view l) { logged.emplace_back(l); });
  app_->engine.UseDone(api::CreateMiddleware(
      [](api::Context) -> std::optional<api::Error> { return api::WithInternalError(Error("令牌续签失败：x")); }));
  api::NewGroup(app_->engine.Root(), "/d").Post("/x", [](api::Context) { return api::Reply(); });
  app_->Start();
  auto cli = app_->Client();
  auto r = cli.Post("/d/x", "{}", "application/json");
  // The server stops before the log is reset: the done handler runs after the answer, so the
  // client may hold its reply before the line is written.
  app_->Stop();
  framework::log::ResetOutput();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"message":"success","status":0})");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("令牌续签失败：x"), std::string::npos);
}

// A done handler (the audit) that throws once the answer is complete is
// logged; the client still gets the answer, not an empty 500.
TEST_F(ApiServer, DoneHandlerThrowingAfterTheAnswerKeepsIt) {
  std::vector<std::string> logged;
  framework::log::SetOutput([&](std::string_view l) { logged.emplace_back(l); });
  // The process id keeps test processes that run at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("api-throw-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // served.
  std::ofstream(dir / "m.mp4") << "media!";
  app_->engine.UseDone([](kit::Context&) { throw std::runtime_error("audit store failed"); });
  api::NewGroup(app_->engine.Root(), "/d")
      .Post("/json", [](api::Context) { return api::Reply(); })
      .Customize([&](kit::RouterGroup& g) {
        g.GET("/file", api::FileHandler([&](api::Context) -> api::FileReply {
                return api::Download{"m.mp4", dir / "m.mp4", {}};
              }));
      });
  app_->Start();
  auto cli = app_->Client();
  auto json = cli.Post("/d/json", "{}", "application/json");
  auto file = cli.Get("/d/file");
  app_->Stop();
  framework::log::ResetOutput();
  // Removed only after Stop, since the server reads the file from here. The checks come last
  // because a failed ASSERT returns from the test at once, which would skip the log reset and
  // leave the log writing to a dead local vector.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->body, R"({"message":"success","status":0})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "media!");
  int panics = 0;
  for (const auto& l : logged) {
    if (l.find("panic recovered") != std::string::npos && l.find("audit store failed") != std::string::npos) ++panics;
  }
  // One for the JSON route and one for the file route, as each request runs the done handler once.
  EXPECT_EQ(panics, 2);
}

// A file that cannot be opened is a 500 whose text never names the
// server's own path (the log has it).
TEST_F(ApiServer, FileHandlerOpenFailureHidesThePath) {
  std::vector<std::string> logged;
  framework::log::SetOutput([&](std::string_view l) { logged.emplace_back(l); });
  auto dir = std::filesystem::temp_directory_path() / ("api-fifo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A named pipe exists under its path but is not a regular file. It therefore leads to the 500 of
  // a failed open, not to the 404 that a missing name gets in the next test.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  api::NewGroup(app_->engine.Root(), "/d").Customize([&](kit::RouterGroup& g) {
    g.GET("/file", api::FileHandler([&](api::Context) -> api::FileReply {
            return api::Download{"p.mp4", dir / "pipe.mp4", {}};
          }));
  });
  app_->Start();
  auto r = app_->Client().Get("/d/file");
  app_->Stop();
  framework::log::ResetOutput();
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // The client sees the general text of code 1. The directory may appear only in the log, which
  // the loop below searches for it.
  EXPECT_EQ(r->body, "服务器内部错误");
  bool path_logged = false;
  for (const auto& l : logged) path_logged |= l.find(dir.string()) != std::string::npos;
  EXPECT_TRUE(path_logged);
  // A failed download does not count as completed, so the done handler must not see it.
  EXPECT_TRUE(Done().empty());
}

// A FileHandler's error is plain text with its own HTTP status, as with middleware: a missing id
// gives 400 and no envelope. A link that leaves the root and a name that does not exist get the
// same 404 and text, so the answer does not reveal which of the two it was.
TEST_F(ApiServer, FileHandlerSendsOrRefusesBeforeAnswering) {
  auto dir = std::filesystem::temp_directory_path() / ("api-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "root");
  std::ofstream(dir / "root" / "m.mp4") << "media!";
  std::ofstream(dir / "secret.mp4") << "outside";
  // A name inside the root that leads out of it once opened.
  std::filesystem::create_symlink(dir / "secret.mp4", dir / "root" / "out.mp4");
  api::NewGroup(app_->engine.Root(), "/record").Customize([&](kit::RouterGroup& g) {
    g.GET("/download-media", api::FileHandler([&](api::Context c) -> api::FileReply {
            std::string id = c.Query("id");
            if (id.empty()) return api::NewError(api::kParamsMissing);
            // The fields are the name offered to the client, the file to send and the directory it
            // must lie in. With id=m the file is root/m.mp4.
            return api::Download{"课程.mp4", dir / "root" / (id + ".mp4"), dir / "root"};
          }))
        .Name("下载录播文件");
  });
  app_->Start();
  auto cli = app_->Client();
  auto ok = cli.Get("/record/download-media?id=m");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "media!");
  // The plain filename has one underscore for each of the two Chinese characters, giving "__.mp4".
  // Only the start is compared, as the header may go on after it.
  EXPECT_TRUE(ok->get_header_value("Content-Disposition").starts_with("attachment; filename=\"__.mp4\""));
  auto out = cli.Get("/record/download-media?id=out");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 404);
  EXPECT_EQ(out->body, "未找到");
  auto missing = cli.Get("/record/download-media?id=gone");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "未找到");
  auto no_id = cli.Get("/record/download-media");
  ASSERT_TRUE(no_id);
  EXPECT_EQ(no_id->status, 400);
  EXPECT_EQ(no_id->body, "缺少必要参数");
  // Of the four requests only the one that delivered the file is listed.
  EXPECT_EQ(Done(), std::vector<std::string>{"/record/download-media 下载录播文件"});
  std::filesystem::remove_all(dir);
}

// HTTPStatus throws away what the handler has already written, both the body and its Content-Type,
// but keeps the header that the CORS middleware set.
TEST_F(ApiServer, StatusOnlyReplyKeepsCorsAndHandsNothingOn) {
  app_->engine.Use(api::WithCORS());
  api::NewGroup(app_->engine.Root(), "/s")
      .Post(
          "/net",
          [](api::Context c) {
            c->Resp().SetHeader("Content-Type", "text/plain");
            c->Resp().Write("half an answer");
            return api::Reply::HTTPStatus(500);
          },
          "设置网络");
  app_->Start();
  auto r = app_->Client().Post("/s/net", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  EXPECT_FALSE(r->has_header("Content-Type"));
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(Done().empty()) << "a status-only failure is neither audited nor renewed";
}

// The limit counts characters, not bytes: 255 of these characters take 765 bytes in UTF-8 and
// still pass. Adding "a" makes 256 and fails. The field before it sits exactly at the limit, so
// the error must name the second one.
TEST(ApiLengths, CountCharactersAndNameTheField) {
  std::string names;
  for (int i = 0; i < 255; ++i) names += "课";
  EXPECT_FALSE(api::CheckLengths({{"course_name", names, 255}, {"x", "", 0}}));
  auto bad = api::CheckLengths({{"course_name", names, 255}, {"teacher_name", names + "a", 255}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Code(), api::kParamsInvalid);
  EXPECT_EQ(bad->Text(), "teacher_name 不能超过 255 个字符");
}

// What the API reads of a body: a JSON text under the limit, a form only
// where an upload is taken, and UTF-8 only.
TEST_F(ApiServer, BodiesPastTheRulesAreRefusedWithTheEnvelope) {
  // Tells refusals before the handler from those inside it: the table expects 0 calls when
  // LimitBodies turns a body away and 1 when the handler ran, even if BindJSON then failed.
  std::atomic<int> calls{0};
  app_->engine.Use(api::LimitBodies({.json_limit = [] { return std::size_t{64}; },
                                     .takes_form = [](std::string_view path) { return path == "/b/form"; }}));
  api::NewGroup(app_->engine.Root(), "/b")
      .Post("/json",
            [&](api::Context c) -> api::Reply {
              ++calls;
              auto req = api::BindJSON<IDRequest>(c);
              if (!req) return req.error();
              return Json(req->id);
            })
      .Post("/form", [&](api::Context c) -> api::Reply {
        ++calls;
        return Json(c.PostForm("a"));
      });
  app_->Start();
  auto cli = app_->Client();
  const std::string kTooLarge = R"({"message":"请求内容过大，不能超过 64 字节","status":4})";
  // 15 bytes before the padding, 100 of padding and 2 after it make 117, well past the limit of
  // 64.
  const std::string big = R"({"id":1,"pad":")" + std::string(100, 'x') + R"("})";
  struct Case {
    std::string name;
    std::function<httplib::Result()> send;
    std::string want;
    int calls;
  };
  const httplib::MultipartFormDataItems form = {{"a", "v", "", ""}};
  // Sends the body in pieces of up to 16 bytes without declaring a length, so the limit can only
  // be noticed while reading. The 117 bytes of `big` go out as seven full pieces and one of 5, and
  // pass 64 with the fifth.
  auto chunked = [&](const std::string& body) {
    return cli.Post(
        "/b/json",
        [body](std::size_t, httplib::DataSink& sink) {
          for (std::size_t at = 0; at < body.size(); at += 16)
            sink.write(body.data() + at, std::min<std::size_t>(16, body.size() - at));
          sink.done();
          return true;
        },
        "application/json");
  };
  // Each request is a function, so that it is sent only after the call counter has been read. In
  // the last row the byte \xff can never occur in valid UTF-8; that body is small enough to reach
  // the handler and is refused by BindJSON.
  const Case cases[] = {
      {"within the limit", [&] { return cli.Post("/b/json", R"({"id":7})", "application/json"); },
       R"({"data":7,"message":"success","status":0})", 1},
      {"declared length past the limit", [&] { return cli.Post("/b/json", big, "application/json"); }, kTooLarge, 0},
      {"chunked past the limit", [&] { return chunked(big); }, kTooLarge, 0},
      {"chunked within the limit", [&] { return chunked(R"({"id":8})"); },
       R"({"data":8,"message":"success","status":0})", 1},
      {"a form where none is taken", [&] { return cli.Post("/b/json", form); },
       R"({"message":"此接口不接受表单数据","status":4})", 0},
      {"a form where one is taken", [&] { return cli.Post("/b/form", form); },
       R"({"data":"v","message":"success","status":0})", 1},
      {"not UTF-8", [&] { return cli.Post("/b/json", "{\"id\":1,\"n\":\"S\xff\"}", "application/json"); },
       R"({"message":"json: request body is not valid UTF-8","status":4})", 1},
  };
  for (const auto& c : cases) {
    const int before = calls;
    auto r = c.send();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->body, c.want) << c.name;
    EXPECT_EQ(calls - before, c.calls) << c.name;
  }
}

// A documented group writes each route with the checks added before it, and
// a handler that reads another record than its route declares is refused
// (the document would describe the wrong body).
TEST_F(ApiServer, RouteBookRecordsChecksAndHoldsHandlersToTheirRequest) {
  api::RouteBook book;
  const api::Guard pass{"login", [](api::Context) -> std::optional<api::Error> { return std::nullopt; }};
  const api::Guard refuse{"privilege 1",
                          [](api::Context) -> std::optional<api::Error> { return api::WithForbiddenError(); }};
  // Every route but "/closed" uses this same handler, so the differing answers come only from the
  // request type each route declares.
  auto read_id = [](api::Context c) -> api::Reply {
    auto req = api::BindJSON<IDRequest>(c);
    if (!req) return req.error();
    return Json(req->id);
  };
  // The first type is the request and the second the answer. "/other" declares Record and "/none"
  // declares nothing, so on both the handler's read of an IDRequest is refused with envelope
  // status 1.
  auto g = api::NewGroup(book, app_->engine.Root(), "/b", {pass});
  g.Post<IDRequest, std::int64_t>("/same", read_id, "同一请求");
  g.Post<Record>("/other", read_id);
  g.Post("/none", read_id);
  // Applies from here on: "/closed" needs both checks, while the three routes above keep "login"
  // alone.
  g.Require(refuse);
  g.Post("/closed", [](api::Context) { return api::Reply(); });
  g.WithEnv("production").DebugPost<IDRequest>("/dev", read_id);
  app_->Start();
  auto cli = app_->Client();

  struct Case {
    std::string path;
    int http;
    long long status;  // the envelope's; -1: plain text
  };
  const Case cases[] = {{"/b/same", 200, 0}, {"/b/other", 200, 1}, {"/b/none", 200, 1}, {"/b/closed", 403, -1}};
  for (const auto& c : cases) {
    auto r = cli.Post(c.path, R"({"id":5})", "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.http) << c.path;
    auto env = framework::json::Parse(r->body);
    // The refusal of "/b/closed" is plain text and does not parse as an object, so it counts as
    // -1, as would an envelope without a status.
    EXPECT_EQ(env && env->is_object() ? env->value("status", -1LL) : -1LL, c.status) << c.path << " " << r->body;
  }

  // Routes are listed in the order of registration. The fifth is "/dev", which the book describes
  // although "production" keeps it off the server, hence the 404 at the end.
  const auto& routes = book.Routes();
  ASSERT_EQ(routes.size(), 5u);
  EXPECT_EQ(routes[0].path, "/b/same");
  EXPECT_EQ(routes[0].name, "同一请求");
  EXPECT_EQ(routes[0].needs, std::vector<std::string>{"login"});
  EXPECT_EQ(routes[0].request(), framework::json::schema::Of<IDRequest>());
  EXPECT_EQ(routes[0].answer(), Json({{"type", "integer"}}));
  // A route that declares no request has no schema function at all, so callers must test for null
  // before calling it.
  EXPECT_EQ(routes[2].request, nullptr);
  EXPECT_EQ(routes[3].needs, (std::vector<std::string>{"login", "privilege 1"}));
  EXPECT_TRUE(routes[4].dev_only) << "described though not registered";
  auto dev = cli.Post("/b/dev", "{}", "application/json");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->status, 404);
}

}  // namespace
