// Log-in through the fake single-sign-on application on the shared broker,
// the session it leaves, and the log-out.
#include <chrono>
#include <thread>

#include "fakes/mqtt/sso.h"
#include "fixture.h"
#include "messaging/mqtt/mqtt.h"
#include "support/services.h"
#include "support/sign_on.h"

namespace {

using namespace std::chrono_literals;
using apitest::Answer;
using apitest::WebApiTest;

using testsupport::Eventually;

// The tests need the broker and the fake sign-on peer. Both connections are made once for the
// suite, while the server and database parts come from the base fixture for each test.
class Sessions : public WebApiTest {
 protected:
  // One client of the application "record" and one fake peer for the suite.
  static void SetUpTestSuite() { peers_.Start(); }
  static void TearDownTestSuite() { peers_.Stop(); }
  void SetUp() override {
    WebApiTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(peers_.Ready()) << "broker or fake single-sign-on peer not reachable";
    // The fake peer outlives a single test, so its mode is set back here before each one.
    peers_.Sso().SetMode(fakes::FakeSso::Mode::kNormal);
  }

  // Static because the suite's set-up and tear-down run without a fixture object; inline so that
  // it can be defined inside the class.
  static inline testsupport::SignOnPeers peers_;
};

TEST_P(Sessions, LoginWithoutCaptchaOpensASessionThatLogoutEnds) {
  Answer a = Post("/site/login-without-captcha", R"({"username":"alice","password":"pa55"})");
  ASSERT_EQ(a.Code(), 0) << a.body;
  const std::string token = a.Envelope()["data"]["token"];
  EXPECT_EQ(a.Envelope()["data"]["user"]["name"], "alice");
  Answer info = Post("/site/info", "{}", token);
  ASSERT_EQ(info.Code(), 0) << info.body;
  EXPECT_EQ(info.Envelope()["data"]["privilege_list"], "9001,9006");

  // Ended through the token the login check used, here the query's.
  ASSERT_EQ(Post("/site/logout?token=" + token).Code(), 0);
  EXPECT_EQ(Post("/site/info", "{}", token).status, 401);
  auto rows = AuditRows();
  // Only the log-out is audited here: the log-in without captcha and the info call add no row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "登出");
  EXPECT_EQ(rows[0].username, "alice");

  Answer refused = Post("/site/login-without-captcha", R"({"username":"alice","password":"wrong"})");
  // A wrong password is a normal answer with code 1, and its message does not tell a bad password
  // from a platform that is not connected.
  EXPECT_EQ(refused.Code(), 1);
  EXPECT_EQ(refused.Envelope()["message"], "用户名或密码错误或者未连接至基础平台");
}

TEST_P(Sessions, LoginWithAWrongCaptchaIsRefusedAndNotAudited) {
  Answer captcha = Post("/site/captcha-image");
  // The key comes from a captcha just issued, so the refusal is due to the wrong code "x" and not
  // to an unknown key.
  const std::string key = captcha.Envelope()["data"]["key"];
  Answer a = Post("/site/login", R"({"username":"alice","password":"pa55","key":")" + key + R"(","verify_code":"x"})");
  EXPECT_EQ(a.Code(), 1);
  EXPECT_EQ(a.Envelope()["message"], "验证码错误");
  EXPECT_TRUE(AuditRows().empty());
}

// The captcha's answer cannot be read from outside, so the audit of a
// successful public log-in is driven with the answer such a call leaves.
TEST_P(Sessions, PublicLoginIsAuditedWithoutUserAndItsSecretsMasked) {
  auto c = tools::api::Context::Detached();
  c->SetRoute("/site/login", "登录");
  c->Req().SetBody(R"({"username":"alice","password":"pa55","key":"k","verify_code":"1234"})");
  c->Req().remote_ip = "10.1.1.9";
  c->Req().remote_port = 5151;
  c.AddLog("Alice 登录系统");
  c->Data(200, "application/json",
          R"({"data":{"token":"t1","user":{"id":7,"basic_token":"b"}},"message":"success","status":0})");
  // The audit step is run by itself on a context that already holds its request and answer, so no
  // handler and no log-in take part.
  auto audit = tools::api::CreateMiddleware(server_->setAuditLog());
  audit(c.Kit());
  auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 1u);
  // The route is public, so there is no session user: the id is 0 and the name empty, even though
  // the body names alice.
  EXPECT_EQ(rows[0].user_id, 0);
  EXPECT_EQ(rows[0].username, "");
  EXPECT_EQ(rows[0].ip, "10.1.1.9:5151");
  EXPECT_EQ(rows[0].description, "Alice 登录系统");
  // Only the values of the secret keys are replaced. The captcha's "key" stays readable, and the
  // order of the members is kept. In the response the mask also reaches basic_token, nested two
  // levels down.
  EXPECT_EQ(rows[0].payload, R"({"username":"alice","password":"******","key":"k","verify_code":"******"})");
  EXPECT_EQ(rows[0].response,
            R"({"data":{"token":"******","user":{"id":7,"basic_token":"******"}},"message":"success","status":0})");
}

TEST_P(Sessions, DevelopmentLoginOnlyInDevelopment) {
  // "Dev" is in the list because the comparison is exact: a different case does not switch the
  // route on, and neither does an empty value.
  for (const std::string env : {"prod", "Dev", ""}) {
    // The route is registered when the server starts, so each value needs a stop, a new
    // configuration and a start, in this order.
    StopServer();
    WriteConfig(env);
    StartServer();
    EXPECT_EQ(Post("/site/login-without-captcha", R"({"username":"alice","password":"pa55"})").status, 404) << env;
  }
}

INSTANTIATE_TEST_SUITE_P(MariaDB, Sessions, ::testing::Values("mysql"));

}  // namespace
