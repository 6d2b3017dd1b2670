/*
 * Turns result codes into display text and checks a server kind against a fixed list. A value
 * outside the known ones is no error: it gives an empty text or false.
 */
#include "framework/app/codes.h"

#include <array>
#include <string>

#include "framework/app/server.h"

namespace framework::app {

std::string_view ZhDesc(ApiCode code) {
  // There is no default label, so a compiler can warn when a new code has no text. A number cast
  // to ApiCode without being one of its values reaches the empty return below.
  switch (code) {
    case ApiCode::Success:
      return "操作成功";
    case ApiCode::Fail:
      return "操作失败";
    case ApiCode::NotLogin:
      return "未登录";
    case ApiCode::Unknown:
      return "未知错误";
    case ApiCode::ParamError:
      return "参数错误";
    case ApiCode::Forbidden:
      return "禁止操作";
    case ApiCode::Retry:
      return "操作失败，请重试";
    case ApiCode::FailOrEmpty:
      return "操作失败或返回为空";
    case ApiCode::SignError:
      return "签名验证失败";
    case ApiCode::PermissionDenied:
      return "权限检查失败，请联系管理员";
    case ApiCode::Unauthorized:
      return "401未授权的操作";
    case ApiCode::NotFound:
      return "404路径不存在";
    case ApiCode::Timeout:
      return "408请求超时";
    case ApiCode::Closed:
      return "功能已关闭，请联系管理员";
    case ApiCode::Busy:
      return "系统正忙，请稍后重试";
  }
  return "";
}

std::string_view EnDesc(ApiCode) { return ""; }

bool ServType::Valid() const {
  static constexpr std::array<std::string_view, 7> kKinds = {"net-tcp",    "net-udp",     "web-api",     "simple-tls",
                                                             "web-socket", "simple-http", "file-watcher"};
  // The match is exact, case included: "web-api" passes and "Web-API" does not.
  for (auto k : kKinds) {
    if (value == k) return true;
  }
  return false;
}

}  // namespace framework::app
