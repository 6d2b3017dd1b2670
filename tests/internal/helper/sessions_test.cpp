// Log-in, refresh and log-out through the fake single-sign-on application on
// the shared broker, with the sessions in Redis.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "fakes/mqtt/sso.h"
#include "framework/tools/datetime.h"
#include "framework/utils/json/json.h"
#include "internal/dao/fixture.h"
#include "internal/helper/helper.h"
#include "messaging/mqtt/mqtt.h"
#include "support/eventually.h"
#include "support/services.h"
#include "support/sign_on.h"

namespace {

using namespace std::chrono_literals;
using internal::protocol::SiteLoginResponse;
using testsupport::Eventually;

// Follows a session from log-in through refresh to log-out. A log-in asks the fake platform over
// the broker, stores the session in Redis under "user:token:" plus its token, and queues a refresh
// task; RefreshTokenByUsToken does that task's work and is called here directly. Tests then
// compare three places: the Redis key, the queued calls and the requests the peer received. The
// peers are shared by the suite, so SetUp resets their mode and lifetime, and tests on the number
// of requests compare with a count taken earlier.
class SessionTest : public daotest::RedisDaoTest {
 protected:
  // One client of the application "record" and one fake peer for the suite.
  static void SetUpTestSuite() { peers_.Start(); }
  static void TearDownTestSuite() { peers_.Stop(); }

  void SetUp() override {
    daotest::RedisDaoTest::SetUp();
    ASSERT_TRUE(peers_.Ready()) << "broker or fake single-sign-on peer not reachable";
    // The peer outlives the single test, so a mode or lifetime set by one test would otherwise
    // carry over into the next.
    peers_.Sso().SetMode(fakes::FakeSso::Mode::kNormal);
    peers_.Sso().SetExpire(7200);
    internal::helper::HelperOptions o;
    // With the clock standing still, expiry and date can be compared exactly.
    o.clock = std::make_shared<framework::tools::ManualClock>(now_);
    helper_ = std::make_unique<internal::helper::Helper>(tools::netdisk::NewNetdiskClient("k", "s", "g"), *dao_,
                                                         std::move(o));
  }

  // Remembers the token for TearDown. A failed log-in is recorded as a test failure and gives an
  // empty session, so callers that depend on it assert that Token is not empty.
  SiteLoginResponse LogIn() {
    auto s = helper_->LoginWithoutCaptcha(tools::api::Context::Detached(), {"alice", "pa55", "", "", ""});
    EXPECT_TRUE(s) << s.error().Text();
    if (s) tokens_.push_back(s->Token);
    return s.value_or(SiteLoginResponse{});
  }
  // A Redis error also reads as "no such key".
  bool KeyExists(const std::string& token) { return dao_->Redis().Exists("user:token:" + token).value_or(false); }
  // Redis answers -2 for a missing key and -1 for one without expiry; -100 stands for a failed
  // command. All three fail a check for a minimum remaining time.
  long long Ttl(const std::string& token) {
    auto r = dao_->Redis().Do({"TTL", "user:token:" + token});
    return r ? r->integer : -100;
  }
  // Counts by task type; each comparison adds 0 or 1.
  std::size_t Refreshes() {
    std::size_t n = 0;
    for (const auto& c : queue_->Calls()) n += c.type == "task:user:basic:refresh_token";
    return n;
  }
  std::size_t SsoRequests(std::string_view primitive) {
    std::size_t n = 0;
    for (const auto& r : peers_.Sso().Requests()) n += r.primitive == primitive;
    return n;
  }
  void TearDown() override {
    // Logged-out sessions may already be gone, so the result of the deletion does not matter.
    for (const auto& t : tokens_) (void)dao_->DelUserToken(t);
  }

  static inline testsupport::SignOnPeers peers_;
  std::unique_ptr<internal::helper::Helper> helper_;
  std::vector<std::string> tokens_;
};

TEST_F(SessionTest, LogInStoresTheSessionForAnHourAndSchedulesItsRefresh) {
  auto s = LogIn();
  ASSERT_FALSE(s.Token.empty());
  auto now = framework::middleware::UnixSeconds(now_);
  // Expire is the fixed time plus the lifetime the peer reports, 7200 seconds.
  EXPECT_EQ(s.Expire, now + 7200);
  EXPECT_EQ(s.Datetime, framework::tools::GetDatetimeStr(now_));
  EXPECT_EQ(s.Url, "http://sso.test/index");
  EXPECT_EQ(s.User.ID, 7);
  EXPECT_EQ(s.User.UserName, "alice");  // the login name, not "Alice"
  // Two tokens are in play: BasicToken was issued by the platform, while Token names the session
  // in Redis.
  EXPECT_EQ(s.User.BasicToken, peers_.Sso().Tokens().back());
  EXPECT_EQ(s.User.Privilege, "9001,9006");
  EXPECT_EQ(s.User.UserType, 2);
  EXPECT_EQ(s.User.UserSn, "");
  // The hour runs in real time on the Redis server; 3590 leaves ten seconds for a slow run.
  EXPECT_GT(Ttl(s.Token), 3590);
  auto stored = dao_->GetUserByToken(s.Token);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->BasicToken, s.User.BasicToken);
  ASSERT_EQ(Refreshes(), 1u);
  // The refresh is due five minutes before the platform's lifetime ends: 7200 - 300 = 6900
  // seconds.
  EXPECT_EQ(queue_->Calls().back().delay, std::chrono::seconds(7200 - 300));

  // A refresh by platform token is a new session beside the old one.
  messaging::protocol::RefreshByTokenReq req;
  // This call takes the platform's token, not the session's.
  req.Token = s.User.BasicToken;
  auto fresh = helper_->RefreshToken({}, req);
  ASSERT_TRUE(fresh) << fresh.error().Text();
  tokens_.push_back(fresh->Token);
  EXPECT_NE(fresh->Token, s.Token);
  EXPECT_TRUE(KeyExists(s.Token));
  EXPECT_TRUE(KeyExists(fresh->Token));
}

TEST_F(SessionTest, TheNextRefreshIsDueWithinAFloorAndACeiling) {
  // The peer's lifetime minus five minutes, never sooner than a minute (no
  // back-to-back refreshes) and never later than a year (no overflow).
  struct Case {
    std::int64_t expire;
    std::chrono::seconds due;
  };
  // 301 leaves one second after the five minutes and is raised to 60. For the smallest 64-bit
  // value the subtraction itself would overflow, so the range has to be settled before
  // subtracting.
  const Case cases[] = {
      {7200, 6900s},
      {301, 60s},
      {300, 60s},
      {0, 60s},
      {-5, 60s},
      {std::numeric_limits<std::int64_t>::max(), std::chrono::days(365)},
      {std::numeric_limits<std::int64_t>::min(), 60s},
  };
  for (const auto& c : cases) {
    // Must come before the log-in, whose reply carries the lifetime. Each round logs in anew, so
    // the last queued call is the one just made.
    peers_.Sso().SetExpire(c.expire);
    auto s = LogIn();
    ASSERT_FALSE(s.Token.empty()) << c.expire;
    EXPECT_EQ(queue_->Calls().back().delay, c.due) << c.expire;
    // The refresh task's own rewrite follows the same rule.
    ASSERT_TRUE(helper_->RefreshTokenByUsToken({}, s.Token, s.User.BasicToken)) << c.expire;
    EXPECT_EQ(queue_->Calls().back().delay, c.due) << c.expire;
  }
}

TEST_F(SessionTest, NoIndexAddressFailsTheLogInAndTheRefresh) {
  // The session is made while the peer still answers normally; the refresh below needs a live one
  // to get as far as the peer.
  auto s = LogIn();
  peers_.Sso().SetMode(fakes::FakeSso::Mode::kNoIndexUrl);
  auto refused = helper_->LoginWithoutCaptcha(tools::api::Context::Detached(), {"alice", "pa55", "", "", ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "get sso index url failed, retCode: -1");
  auto st = helper_->RefreshTokenByUsToken({}, s.Token, s.User.BasicToken);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "get sso index url failed, retCode: -1");
  EXPECT_EQ(Refreshes(), 1u);  // only the log-in's
}

TEST_F(SessionTest, RefusedLogInsSayWhy) {
  framework::middleware::verify_code::Init(framework::middleware::verify_code::NewConf(300s));
  auto code = framework::middleware::verify_code::GenerateCode();
  ASSERT_TRUE(code);
  // A wrong code must be turned down before the platform is asked, which the unchanged number of
  // requests shows. The key is a genuine one, so only the answer is wrong.
  auto before = peers_.Sso().Requests().size();
  auto wrong = helper_->Login(tools::api::Context::Detached(), {"alice", "pa55", code->key, "xxxx", ""});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "验证码错误");
  EXPECT_EQ(peers_.Sso().Requests().size(), before);

  auto bad = helper_->LoginWithoutCaptcha(tools::api::Context::Detached(), {"alice", "nope", "", "", ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "用户名或密码错误或者未连接至基础平台");
  messaging::protocol::RefreshByTokenReq req;
  req.Token = "never-issued";
  auto refused = helper_->RefreshToken({}, req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "refresh token failed, retCode: -1");

  // The platform accepted, but the session could not be stored.
  queue_->FailWith("queue down");
  auto unstored = helper_->LoginWithoutCaptcha(tools::api::Context::Detached(), {"alice", "pa55", "", "", ""});
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error().Text(), "set user token failed, err: queue down");
}

TEST_F(SessionTest, RefreshTaskRewritesALiveSessionUnderItsToken) {
  auto s = LogIn();
  // Shortened to 100 seconds, so that more than 3590 afterwards can come only from the rewrite.
  ASSERT_TRUE(dao_->Redis().Expire("user:token:" + s.Token, 100s));
  ASSERT_TRUE(helper_->RefreshTokenByUsToken({}, s.Token, s.User.BasicToken));
  EXPECT_GT(Ttl(s.Token), 3590);
  auto stored = dao_->GetUserByToken(s.Token);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->BasicToken, peers_.Sso().Tokens().back());
  // The platform token changes while the session token stays, so the client can go on using the
  // one it has.
  EXPECT_NE(stored->BasicToken, s.User.BasicToken);
  ASSERT_EQ(Refreshes(), 2u);
  // The queued payload is the session itself. It carries the same token, so the next refresh in
  // the chain finds the same key.
  auto payload = framework::json::Decode<SiteLoginResponse>(queue_->Calls().back().payload);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->Token, s.Token);
}

TEST_F(SessionTest, ALoggedOutSessionEndsTheRefreshChain) {
  auto s = LogIn();
  ASSERT_TRUE(helper_->Logout(tools::api::Context::Detached(), s.Token));
  auto asked = SsoRequests("RefreshByTokenReq");
  // A missing session counts as success, since there is nothing left to refresh. It is noticed
  // before the peer is asked, as the request count below shows.
  EXPECT_TRUE(helper_->RefreshTokenByUsToken({}, s.Token, s.User.BasicToken));
  EXPECT_FALSE(KeyExists(s.Token));
  EXPECT_EQ(Refreshes(), 1u);
  EXPECT_EQ(SsoRequests("RefreshByTokenReq"), asked);
}

TEST_F(SessionTest, ALogOutDuringARefreshStaysALogOut) {
  auto s = LogIn();
  // The slow reply opens a gap between the refresh's request and its write, in which the log-out
  // can take place.
  peers_.Sso().SetMode(fakes::FakeSso::Mode::kSlow);
  auto asked = SsoRequests("RefreshByTokenReq");
  framework::errors::Status result;
  std::thread refresh([&] { result = helper_->RefreshTokenByUsToken({}, s.Token, s.User.BasicToken); });
  // The thread is joined on every path, so a failed wait fails this test
  // instead of ending the executable.
  const bool asked_peer = Eventually([&] { return SsoRequests("RefreshByTokenReq") > asked; });
  // Logs out only once the peer has been asked. Earlier, the refresh could find the session gone
  // at its first look and the race would go untested.
  const bool logged_out = asked_peer && helper_->Logout(tools::api::Context::Detached(), s.Token).has_value();
  refresh.join();
  ASSERT_TRUE(asked_peer);
  ASSERT_TRUE(logged_out);
  // The thread writes result, and it is read only after the join.
  EXPECT_TRUE(result) << result.error().Text();
  // The platform's reply arrives after the log-out; writing it back would bring the session to
  // life again.
  EXPECT_FALSE(KeyExists(s.Token));
  EXPECT_EQ(Refreshes(), 1u);
}

TEST_F(SessionTest, ASessionThatCannotBeReadIsRetriedNotEnded) {
  std::string token = "unreadable-" + daotest::UniqueName("t");
  tokens_.push_back(token);
  ASSERT_TRUE(dao_->Redis().Set("user:token:" + token, "{not json", 60s));
  auto st = helper_->RefreshTokenByUsToken({}, token, "platform");
  // Unlike a missing key, a value that cannot be decoded is an error: it does not prove a log-out,
  // so the task must not report that it is done.
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text(), "redis: nil");
  EXPECT_EQ(Refreshes(), 0u);
}

}  // namespace
