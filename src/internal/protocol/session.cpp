#include "internal/protocol/session.h"

#include <string_view>

#include "framework/utils/json/json.h"

namespace internal::protocol {

using framework::json::Get;
using framework::json::Json;

namespace {
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}
}  // namespace

bool SiteLoginResponseUser::HasPrivilege(std::string_view code) const {
  std::string_view rest = Privilege;
  if (rest.empty()) return false;
  for (;;) {
    auto comma = rest.find(',');
    if (Trim(rest.substr(0, comma)) == code) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool SiteLoginResponseUser::CanShowAllCourse() const { return HasPrivilege("9001") || HasPrivilege("9005"); }

void to_json(Json& j, const SiteLoginRequest& v) {
  j = Json::object();
  j["username"] = v.Username;
  j["password"] = v.Password;
  j["key"] = v.Key;
  j["verify_code"] = v.VerifyCode;
  if (!v.Source.empty()) j["source"] = v.Source;
}
void from_json(const Json& j, SiteLoginRequest& v) {
  Get(j, "username", v.Username);
  Get(j, "password", v.Password);
  Get(j, "key", v.Key);
  Get(j, "verify_code", v.VerifyCode);
  Get(j, "source", v.Source);
}

void to_json(Json& j, const SiteLoginResponseUser& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["basic_token"] = v.BasicToken;
  j["privilege_list"] = v.Privilege;
  j["priority"] = v.Priority;
  j["is_super"] = v.IsSuper;
  j["ic_card"] = v.IcCard;
  j["phone"] = v.Phone;
  j["union_id"] = v.UnionID;
  j["desc"] = v.UserDesc;
  j["name"] = v.UserName;
  j["sn"] = v.UserSn;
  j["user_type"] = v.UserType;
  j["update_pwd_time"] = v.UpdatePwdTime;
}
void from_json(const Json& j, SiteLoginResponseUser& v) {
  Get(j, "id", v.ID);
  Get(j, "basic_token", v.BasicToken);
  Get(j, "privilege_list", v.Privilege);
  Get(j, "priority", v.Priority);
  Get(j, "is_super", v.IsSuper);
  Get(j, "ic_card", v.IcCard);
  Get(j, "phone", v.Phone);
  Get(j, "union_id", v.UnionID);
  Get(j, "desc", v.UserDesc);
  Get(j, "name", v.UserName);
  Get(j, "sn", v.UserSn);
  Get(j, "user_type", v.UserType);
  Get(j, "update_pwd_time", v.UpdatePwdTime);
}

void to_json(Json& j, const SiteLoginResponse& v) {
  j = Json::object();
  j["token"] = v.Token;
  j["expire"] = v.Expire;
  j["datetime"] = v.Datetime;
  j["url"] = v.Url;
  j["user"] = v.User;
}
void from_json(const Json& j, SiteLoginResponse& v) {
  Get(j, "token", v.Token);
  Get(j, "expire", v.Expire);
  Get(j, "datetime", v.Datetime);
  Get(j, "url", v.Url);
  Get(j, "user", v.User);
}

void to_json(Json& j, const BaiduAuthReq& v) {
  j = Json::object();
  j["code"] = v.Code;
  j["redirect_uri"] = v.RedirectURI;
}
void from_json(const Json& j, BaiduAuthReq& v) {
  Get(j, "code", v.Code);
  Get(j, "redirect_uri", v.RedirectURI);
}

void to_json(Json& j, const RefreshTokenPayload& v) {
  j = Json::object();
  j["refresh_token"] = v.RefreshToken;
  j["user_id"] = v.UserId;
}
void from_json(const Json& j, RefreshTokenPayload& v) {
  Get(j, "refresh_token", v.RefreshToken);
  Get(j, "user_id", v.UserId);
}

}  // namespace internal::protocol
