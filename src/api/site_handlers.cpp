// Handlers of "/site", "/basics" and "/log".
#include <filesystem>

#include "api/records.h"
#include "api/web_server.h"
#include "framework/middleware/verify_code/verify_code.h"
#include "framework/utils/json/json.h"
#include "internal/util/ftp_path.h"
#include "messaging/protocol/protocol.h"
#include "tools/api/lengths.h"
#include "tools/system/system_info.h"

namespace api {

using framework::json::Json;
using tools::api::BindJSON;

namespace {

// The logo's address and the watermark's template.
constexpr std::size_t kLinkChars = 1024;
constexpr std::size_t kWatermarkChars = 1024;

}  // namespace

Reply WebServer::captchaImage(Context c) {
  // Counted per client address and asked before the code is generated, so a refused call costs no
  // image.
  if (!captcha_rate_->Allow(c.ClientIP(), Positive(options_.settings.captcha_rate, kDefaultCaptchaRate))) {
    return tools::api::WithInternalError(framework::errors::Error("获取验证码过于频繁，请稍后再试"));
  }
  auto code = framework::middleware::verify_code::GenerateCode();
  if (!code) return tools::api::WithInternalError(code.error());
  return Json(CaptchaAnswer{.Key = code->key, .Img = code->image});
}

Reply WebServer::login(Context c) {
  auto req = BindJSON<internal::protocol::SiteLoginRequest>(c);
  if (!req) return req.error();
  auto session = helper_->Login(c, *req);
  if (!session) return tools::api::WithInternalError(session.error());
  // The name comes from the new session, so the line can be written only after Login succeeds.
  c.AddLog(session->User.UserName + " 登录系统");
  return Json(*session);
}

// Takes the same request as login but adds no log line of its own.
Reply WebServer::loginWithoutCaptcha(Context c) {
  auto req = BindJSON<internal::protocol::SiteLoginRequest>(c);
  if (!req) return req.error();
  auto session = helper_->LoginWithoutCaptcha(c, *req);
  if (!session) return tools::api::WithInternalError(session.error());
  return Json(*session);
}

Reply WebServer::refresh(Context c) {
  auto req = BindJSON<RefreshRequest>(c);
  if (!req) return req.error();
  messaging::protocol::RefreshByTokenReq platform;
  platform.Token = req->Token;
  // Runs under a background context rather than the request's, unlike the other helper calls in
  // these handlers.
  auto session = helper_->RefreshToken(tools::request::Context::Background(), platform);
  if (!session) return tools::api::WithInternalError(session.error());
  return Json(*session);
}

Reply WebServer::logout(Context c) {
  // The token the login check used, from the header or the query.
  const auto* token = c.GetAs<std::string>(kTokenKey);
  // The token is a pointer into the context's store, null when none was set there; it must be
  // tested before Logout reads it.
  if (token == nullptr) return tools::api::WithUnauthorizedError();
  if (auto st = helper_->Logout(c, *token); !st) return tools::api::WithInternalError(st.error());
  return {};
}

Reply WebServer::basicToken(Context c) {
  const auto* user = SessionUser(c);
  if (user == nullptr) return tools::api::WithUnauthorizedError();
  return Json(TokenAnswer{.Token = user->BasicToken});
}

Reply WebServer::info(Context c) {
  const auto* user = SessionUser(c);
  if (user == nullptr) return tools::api::WithUnauthorizedError();
  return Json(*user);
}

Reply WebServer::baiduCheck(Context c) {
  auto answer = helper_->BaiduCheck(c);
  if (!answer) return tools::api::WithInternalError(answer.error());
  // Returned as the helper gives it, without the Json() the other answers are wrapped in.
  return std::move(*answer);
}

Reply WebServer::baiduAuth(Context c) {
  auto req = BindJSON<internal::protocol::BaiduAuthReq>(c);
  if (!req) return req.error();
  auto account = helper_->BaiduAuth(c, *req);
  if (!account) return tools::api::WithInternalError(account.error());
  // Only the name and the avatar are copied out, so whatever else the account record holds stays
  // out of the answer.
  return Json(BaiduAccountAnswer{.BaiduName = account->BaiduName, .AvatarUrl = account->AvatarUrl});
}

Reply WebServer::unbindBaidu(Context c) {
  if (auto st = helper_->UnbindBaidu(c); !st) return tools::api::WithInternalError(st.error());
  return {};
}

Reply WebServer::basicInfo(Context) {
  auto basic = Store().GetBasic();
  if (!basic) return tools::api::WithInternalError(basic.error());
  Json data = basic->ToResponse();
  // Added after the stored settings are turned into JSON: the version comes from the server's
  // options, not from the store.
  data["version"] = options_.settings.version;
  return data;
}

Reply WebServer::updateBasic(Context c) {
  auto req = BindJSON<BasicUpdate>(c);
  if (!req) return req.error();
  // All three lengths are checked before the save, so one overlong text leaves every setting as it
  // was.
  if (auto bad = tools::api::CheckLengths({{"name", req->Name, tools::api::kNameChars},
                                           {"logo", req->Logo, kLinkChars},
                                           {"watermark", req->Watermark, kWatermarkChars}})) {
    return *bad;
  }
  // Each call passes all three values as the request has them; nothing here merges them with the
  // stored ones.
  if (auto st = Store().SaveBasic(req->Name, req->Logo, req->Watermark); !st) {
    return tools::api::WithInternalError(st.error());
  }
  c.AddLog("学校名称：" + req->Name, "Logo 地址：" + req->Logo, "水印文案：" + req->Watermark);
  return {};
}

Reply WebServer::watermark(Context c) {
  auto text = helper_->Watermark(c);
  if (!text) return tools::api::WithInternalError(text.error());
  return Json(WatermarkAnswer{.Watermark = *text});
}

Reply WebServer::upload(Context c) {
  // uploadedFile takes an upload place, reads the form under the logo's size limit and checks the
  // content. With image_only, PNG data named "a.jpg" is refused, since the kind "png" needs the
  // extension ".png".
  auto file =
      uploadedFile(c, {.limit = options_.settings.logo_limit, .fallback = kDefaultLogoLimit, .image_only = true});
  if (!file) return file.error();
  // The file handed over is a temporary one, and its upload place stays taken until the request
  // ends, so a slow helper call holds back other uploads.
  auto url = helper_->Upload(c, *file);
  if (!url) return tools::api::WithInternalError(url.error());
  c.AddLog("Logo 地址：" + *url);
  return Json(UploadAnswer{.Url = *url});
}

Reply WebServer::storage(Context) {
  // Measures the disk at the FTP directory, where the recordings are, which need not be the
  // system's disk.
  auto usage = tools::system::DiskInfoTargetPath(internal::util::FtpPathParser().Path());
  if (!usage) return tools::api::WithInternalError(usage.error());
  return Json(*usage);
}

Reply WebServer::logList(Context c) {
  auto req = BindJSON<internal::protocol::LogListRequest>(c);
  if (!req) return req.error();
  // Passed through PageSize before the query, as in courseList, so the client's raw limit never
  // reaches the helper.
  req->Limit = PageSize(req->Limit);
  auto page = helper_->LogList(c, *req);
  if (!page) return tools::api::WithInternalError(page.error());
  // Count is the total over all pages, not the size of List: with 45 entries and a page of 20 it
  // stays 45. The rows are moved out, so page must not be read after this.
  return Json(LogPage{.Count = page->total, .List = std::move(page->rows)});
}

}  // namespace api
