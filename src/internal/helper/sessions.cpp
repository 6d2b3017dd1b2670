// Log-in through the platform's single-sign-on application and the site
// session that follows: its creation, its refresh task and the log-out.
#include "framework/tools/datetime.h"
#include "internal/dao/refresh_delay.h"
#include "internal/helper/helper.h"
#include "messaging/api/api.h"
#include "tools/db/redis_client.h"
#include "tools/db/redis_reply.h"

namespace internal::helper {

using framework::errors::Errorf;
using framework::errors::Fail;

namespace {
// This system's name at the single-sign-on application.
constexpr std::string_view kAppName = "record";
constexpr std::string_view kCaptchaWrong = "验证码错误";
constexpr std::string_view kLoginRefused = "用户名或密码错误或者未连接至基础平台";
}  // namespace

// Builds the session from the platform's answer but leaves its Token unset: RefreshTokenByUsToken
// puts the existing site token in afterwards, while afterLogin hands the session to SetUserToken
// without one.
protocol::SiteLoginResponse RecordHelper::NewSession(const messaging::protocol::LoginDataResp& answer,
                                                     std::string url) const {
  // One clock reading serves both Expire and Datetime, so they describe the same instant. The
  // answer's Expire counts seconds from now: at Unix time 1000, an answer of 7200 gives 8200.
  auto now = Now();
  protocol::SiteLoginResponse session;
  // Saturating: the peer's "expire" is any 64-bit number.
  session.Expire = dao::SaturatingAdd(framework::middleware::UnixSeconds(now), answer.Expire);
  session.Datetime = framework::tools::GetDatetimeStr(now);
  session.Url = std::move(url);
  auto& user = session.User;
  user.ID = answer.User.ID;
  // This is the platform's token, kept apart from session.Token, which is the key the site finds
  // the session by.
  user.BasicToken = answer.Token;
  user.Privilege = answer.User.Privilege;
  user.Priority = answer.User.Priority;
  user.IcCard = answer.User.IcCard;
  user.Phone = answer.User.Phone;
  user.UserName = answer.User.LoginName;
  user.UserSn = answer.User.Sn;
  user.UserType = answer.User.Type;
  return session;
}

// The common end of LoginWithoutCaptcha and RefreshToken. The index address is fetched before
// anything is stored, so a failure there leaves no new session behind.
Result<protocol::SiteLoginResponse> RecordHelper::afterLogin(const tools::request::Context&,
                                                             const messaging::protocol::LoginDataResp& answer) const {
  auto [url, ret] = messaging::api::GetSSOIndexUrl(kAppName);
  if (ret != 0) return Fail(Errorf("get sso index url failed, retCode: {}", ret));
  auto session = NewSession(answer, std::move(url));
  if (auto st = store_.SetUserToken(session); !st) {
    return Fail(Errorf("set user token failed, err: {}", st.error()));
  }
  return session;
}

Result<protocol::SiteLoginResponse> RecordHelper::Login(const tools::api::Context& c,
                                                        const protocol::SiteLoginRequest& req) const {
  // Checked before the platform is asked, so a wrong captcha never turns into a log-in attempt
  // there.
  if (!framework::middleware::verify_code::VerifyCode(req.Key, req.VerifyCode)) {
    return Fail(std::string(kCaptchaWrong));
  }
  return LoginWithoutCaptcha(c, req);
}

Result<protocol::SiteLoginResponse> RecordHelper::LoginWithoutCaptcha(const tools::api::Context&,
                                                                      const protocol::SiteLoginRequest& req) const {
  messaging::protocol::LoginDataResp answer;
  // Any non-zero code gives the same message, which names both wrong credentials and a missing
  // platform connection; the code itself is not passed on.
  if (messaging::api::Login(req.Username, req.Password, kAppName, &answer) != 0) {
    return Fail(std::string(kLoginRefused));
  }
  // afterLogin does not use its context, so the background one given here changes nothing in how
  // it runs.
  return afterLogin(tools::request::Context::Background(), answer);
}

// Trades a platform token for a new answer and stores the result through SetUserToken, as a log-in
// does. Unlike RefreshTokenByUsToken, it does not look for an existing site session first.
Result<protocol::SiteLoginResponse> RecordHelper::RefreshToken(
    const tools::request::Context& ctx, const messaging::protocol::RefreshByTokenReq& req) const {
  messaging::protocol::LoginDataResp answer;
  if (auto ret = messaging::api::RefreshByToken(req.Token, kAppName, &answer); ret != 0) {
    return Fail(Errorf("refresh token failed, retCode: {}", ret));
  }
  return afterLogin(ctx, answer);
}

// Renews a live session in place. The session is looked up before the platform is called, so one
// that is already gone costs no platform refresh; an empty Status means success, and an error
// makes the queue try again.
Status RecordHelper::RefreshTokenByUsToken(const tools::request::Context&, const std::string& site_token,
                                           const std::string& platform_token) const {
  if (auto user = store_.GetUserByToken(site_token); !user) {
    // Logged out or expired: the chain ends. Any other failure is retried
    // by the queue, so a passing Redis fault does not end a live session.
    if (user.error().Is(tools::db::kRedisNil)) return {};
    return Fail(user.error());
  }
  messaging::protocol::LoginDataResp answer;
  if (auto ret = messaging::api::RefreshByToken(platform_token, kAppName, &answer); ret != 0) {
    return Fail(Errorf("refresh token failed, retCode: {}", ret));
  }
  auto [url, ret] = messaging::api::GetSSOIndexUrl(kAppName);
  if (ret != 0) return Fail(Errorf("get sso index url failed, retCode: {}", ret));
  auto session = NewSession(answer, std::move(url));
  // NewSession left the token unset; with the old one put back, the user's site token stays the
  // same across refreshes.
  session.Token = site_token;
  // Written only over a key that still exists: a log-out while this ran
  // stays a log-out (and no further refresh is enqueued).
  auto replaced = store_.ReplaceUserToken(session);
  // Only an error fails the task. The value of a successful call is not looked at, so a session
  // that vanished meanwhile is no reason for a retry.
  if (!replaced) return Fail(replaced.error());
  return {};
}

// Deleting the token also ends the refreshing: the next RefreshTokenByUsToken finds no user for it
// and returns success without renewing.
Status RecordHelper::Logout(const tools::api::Context&, const std::string& token) const {
  return store_.DelUserToken(token);
}

Result<protocol::SiteLoginResponseUser> RecordHelper::GetUserByToken(const std::string& token) const {
  return store_.GetUserByToken(token);
}

Result<framework::middleware::verify_code::Code> RecordHelper::VerificationCode(const tools::api::Context&) const {
  return framework::middleware::verify_code::GenerateCode();
}

}  // namespace internal::helper
