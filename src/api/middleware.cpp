// The login check and the two privilege checks. Refusals are plain text
// through CreateMiddleware: 401 "未授权", 403 "禁止访问", 500 with the cause.
#include "api/web_server.h"
#include "internal/util/ftp_path.h"
#include "tools/db/redis_reply.h"

namespace api {

using internal::protocol::SiteLoginResponseUser;
using tools::api::Error;

namespace {

// A stored JSON null (or an empty object) decodes into a user with nothing
// set: that is no session.
bool IsNoUser(const SiteLoginResponseUser& user) { return user == SiteLoginResponseUser{}; }

}  // namespace

std::string RequestToken(const framework::server::kit::Request& req) {
  std::string token = req.Header("Token");
  if (token.empty()) token = req.Query("token");
  return token;
}

std::string CallerOf(const framework::server::kit::Request& req, const VerifiedTokens& verified) {
  std::string token = RequestToken(req);
  return verified.Knows(token) ? "token " + token : "address " + req.remote_ip;
}

const SiteLoginResponseUser* SessionUser(const Context& c) { return c.GetAs<SiteLoginResponseUser>(kUserKey); }

MiddlewareHandler WebServer::CheckLogin() const {
  return [this](Context c) -> std::optional<Error> {
    std::string token = RequestToken(c.Kit().Req());
    if (token.empty()) return tools::api::WithUnauthorizedError();
    auto user = Store().GetUserByToken(token);
    if (!user) {
      if (user.error().Is(tools::db::kRedisNil)) return tools::api::WithUnauthorizedError();
      return tools::api::WithInternalError(user.error());
    }
    if (IsNoUser(*user)) return tools::api::WithUnauthorizedError();
    verified_->Remember(token);
    c.Set(std::string(kUserKey), std::move(*user));
    c.Set(std::string(kTokenKey), std::move(token));
    return std::nullopt;
  };
}

MiddlewareHandler WebServer::CheckPermission(std::string code) const {
  return [code = std::move(code)](Context c) -> std::optional<Error> {
    const auto* user = SessionUser(c);
    if (user == nullptr) return tools::api::WithUnauthorizedError();
    if (user->HasPrivilege(code)) return std::nullopt;
    return tools::api::WithForbiddenError();
  };
}

MiddlewareHandler WebServer::checkPrivilege() const {
  return [](Context c) -> std::optional<Error> {
    const auto* user = SessionUser(c);
    if (user == nullptr) return tools::api::WithUnauthorizedError();
    if (user->CanShowAllCourse() || user->HasPrivilege("9006")) return std::nullopt;
    return tools::api::WithForbiddenError();
  };
}

MiddlewareHandler WebServer::checkFtpAccess() const {
  return [this](Context c) -> std::optional<Error> {
    const auto* user = SessionUser(c);
    if (user == nullptr) return tools::api::WithUnauthorizedError();
    // Those the list shows every course; a user without a serial number is
    // shown none, so the per-course check refuses every file to them.
    if (user->CanShowAllCourse()) return std::nullopt;
    // The file as the catalogue stores it: the request path translated back.
    const std::string local = internal::util::FtpPathParser().FromRequestPath(c->Req().path);
    auto reach = Store().MediaFileReach(local, user->CanShowAllCourse(), user->UserSn);
    if (!reach) return tools::api::WithInternalError(reach.error());
    switch (*reach) {
      case internal::dao::FileReach::kNoCourse:
        return tools::api::NewError(tools::api::kNotFound);
      case internal::dao::FileReach::kOutside:
        return tools::api::WithForbiddenError();
      case internal::dao::FileReach::kWithin:
        break;
    }
    return std::nullopt;
  };
}

}  // namespace api
