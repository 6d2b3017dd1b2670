// Handlers of "/site" and "/basics".
#include "api/web_server.h"
#include "framework/middleware/verify_code/verify_code.h"
#include "framework/utils/json/json.h"
#include "internal/util/ftp_path.h"
#include "tools/system/system_info.h"

namespace api {

using framework::json::Json;
using tools::api::BindJSON;

namespace {

// The settings update, local to "/basics/update".
struct BasicUpdate {
  std::string Name;       // "name"
  std::string Logo;       // "logo"
  std::string Watermark;  // "watermark"
};
void from_json(const Json& j, BasicUpdate& v) {
  framework::json::Get(j, "name", v.Name);
  framework::json::Get(j, "logo", v.Logo);
  framework::json::Get(j, "watermark", v.Watermark);
}

}  // namespace

Reply WebServer::captchaImage(Context) {
  auto code = framework::middleware::verify_code::GenerateCode();
  if (!code) return tools::api::WithInternalError(code.error());
  Json data = Json::object();
  data["key"] = code->key;
  data["img"] = code->image;
  return data;
}

Reply WebServer::basicToken(Context c) {
  const auto* user = SessionUser(c);
  if (user == nullptr) return tools::api::WithUnauthorizedError();
  Json data = Json::object();
  data["token"] = user->BasicToken;
  return data;
}

Reply WebServer::info(Context c) {
  const auto* user = SessionUser(c);
  if (user == nullptr) return tools::api::WithUnauthorizedError();
  return Json(*user);
}

Reply WebServer::basicInfo(Context) {
  auto basic = Store().GetBasic();
  if (!basic) return tools::api::WithInternalError(basic.error());
  Json data = basic->ToResponse();
  data["version"] = Config().GetString("app.version");
  return data;
}

Reply WebServer::updateBasic(Context c) {
  auto req = BindJSON<BasicUpdate>(c);
  if (!req) return req.error();
  if (auto st = Store().SaveBasic(req->Name, req->Logo, req->Watermark); !st) {
    return tools::api::WithInternalError(st.error());
  }
  c.AddLog("学校名称：" + req->Name, "Logo 地址：" + req->Logo, "水印文案：" + req->Watermark);
  return {};
}

Reply WebServer::storage(Context) {
  auto usage = tools::system::DiskInfoTargetPath(internal::util::FtpPathParser().Path());
  if (!usage) return tools::api::WithInternalError(usage.error());
  return Json(*usage);
}

}  // namespace api
