// The binding of the user's cloud-drive account: its check, the OAuth code
// exchange, the token-refresh task and the unbinding.
#include "framework/utils/log/log.h"
#include "internal/helper/helper.h"
#include "internal/helper/session_user.h"
#include "tools/db/redis_reply.h"

namespace internal::helper {

using framework::errors::Fail;
using framework::json::Json;
namespace log = framework::log;

namespace {
constexpr std::string_view kCodeExpired = "授权码已过期，请重新授权";
}  // namespace

Result<Json> RecordHelper::BaiduCheck(const tools::api::Context& c) const {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  auto token = store_.GetBaiduToken((*user)->ID);
  if (!token) {
    if (token.error().Is(tools::db::kRedisNil)) return Json{{"need_bind", true}};
    return Fail(token.error());
  }
  auto info = drive_.UserInfo(tools::request::Context::Background(), token->AccessToken);
  if (!info) {
    log::plain::Errorf("get baidu user info failed, err: {}", info.error());
    return Json{{"need_bind", true}};
  }
  return Json{{"need_bind", false}, {"info", *info}};
}

Result<tools::netdisk::UserInfo> RecordHelper::BaiduAuth(const tools::api::Context& c,
                                                         const protocol::BaiduAuthReq& req) const {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  const auto bg = tools::request::Context::Background();
  auto token = drive_.Auth(bg, req.Code, req.RedirectURI);
  if (!token) {
    if (!token.error().Is(tools::netdisk::ErrInvalidCode())) return Fail(token.error());
    // A code used already (a second submission): answer the bound account.
    auto stored = store_.GetBaiduToken((*user)->ID);
    if (!stored) {
      if (stored.error().Is(tools::db::kRedisNil)) return Fail(std::string(kCodeExpired));
      return Fail(stored.error());
    }
    return drive_.UserInfo(bg, stored->AccessToken);
  }
  if (auto st = store_.SetBaiduToken((*user)->ID, *token); !st) return Fail(st.error());
  return drive_.UserInfo(bg, token->AccessToken);
}

Status RecordHelper::RefershBaiduToken(const tools::request::Context& ctx, std::int64_t user_id,
                                       const std::string& refresh_token) const {
  // A chain whose binding was removed or replaced since it was queued ends
  // here, before the drive is asked: the user's choice stands.
  auto bound = store_.GetBaiduToken(user_id);
  if (!bound) {
    if (!bound.error().Is(tools::db::kRedisNil)) return Fail(bound.error());
    log::plain::Infof("refresh token of user {}: the drive is no longer bound, refresh ends", user_id);
    return {};
  }
  if (bound->RefreshToken != refresh_token) {
    log::plain::Infof("refresh token of user {}: the drive was bound again, this refresh ends", user_id);
    return {};
  }
  auto token = drive_.RefreshByToken(ctx, refresh_token);
  if (!token) return Fail(token.error());
  // Stored only over the binding this refresh started from.
  auto replaced = store_.ReplaceBaiduToken(user_id, refresh_token, *token);
  if (!replaced) return Fail(replaced.error());
  if (!*replaced) log::plain::Infof("refresh token of user {}: the binding changed meanwhile, refresh ends", user_id);
  return {};
}

Status RecordHelper::UnbindBaidu(const tools::api::Context& c) const {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  return store_.DelBaiduToken((*user)->ID);
}

}  // namespace internal::helper
