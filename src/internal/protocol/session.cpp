/*
 * Maps the login, session and cloud-drive records to JSON and back, and gives those that hold
 * tokens a log text as well. One field list per record serves both: the quoted keys are the JSON
 * names, while Named sets the name used in log text. The user record also answers privilege
 * questions from its comma-separated list.
 */
#include "internal/protocol/session.h"

#include <string_view>

#include "framework/utils/json/fields.h"
#include "framework/utils/json/value_text.h"

namespace internal::protocol {

using framework::json::Hidden;
using framework::json::Named;
using framework::json::OmitEmpty;

namespace {
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}
}  // namespace

// Walks the list one comma at a time and compares whole codes, so "900" does not match "9001".
// With "9001, 9005" the first piece is "9001" and the second " 9005", which Trim cuts to "9005".
// An empty list matches nothing, not even an empty code.
bool SiteLoginResponseUser::HasPrivilege(std::string_view code) const {
  std::string_view rest = Privilege;
  if (rest.empty()) return false;
  for (;;) {
    auto comma = rest.find(',');
    // Without a further comma, substr takes all that is left, so the last code is compared before
    // the loop gives up.
    if (Trim(rest.substr(0, comma)) == code) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool SiteLoginResponseUser::CanShowAllCourse() const { return HasPrivilege("9001") || HasPrivilege("9005"); }

FIELDS(SiteLoginRequest) {
  f("username", v.Username);
  f("password", v.Password);
  f("key", v.Key);
  f("verify_code", v.VerifyCode);
  f("source", v.Source, OmitEmpty{});
}
JSON_BOTH(SiteLoginRequest)

FIELDS(SiteLoginResponseUser) {
  f("id", v.ID, Named{"ID"});
  // Hidden empties the token in log text only; the JSON has to carry it, because the
  // session-refresh task reads it back from its payload.
  f("basic_token", v.BasicToken, Named<Hidden<>>{"BasicToken"});
  f("privilege_list", v.Privilege, Named{"Privilege"});
  f("priority", v.Priority, Named{"Priority"});
  f("is_super", v.IsSuper, Named{"IsSuper"});
  f("ic_card", v.IcCard, Named{"IcCard"});
  f("phone", v.Phone, Named{"Phone"});
  f("union_id", v.UnionID, Named{"UnionID"});
  f("desc", v.UserDesc, Named{"UserDesc"});
  f("name", v.UserName, Named{"UserName"});
  f("sn", v.UserSn, Named{"UserSn"});
  f("user_type", v.UserType, Named{"UserType"});
  f("update_pwd_time", v.UpdatePwdTime, Named{"UpdatePwdTime"});
}
JSON_BOTH(SiteLoginResponseUser)
VALUE_TEXT(SiteLoginResponseUser)

FIELDS(SiteLoginResponse) {
  f("token", v.Token, Named<Hidden<>>{"Token"});
  f("expire", v.Expire, Named{"Expire"});
  f("datetime", v.Datetime, Named{"Datetime"});
  f("url", v.Url, Named{"Url"});
  f("user", v.User, Named{"User"});
}
JSON_BOTH(SiteLoginResponse)
VALUE_TEXT(SiteLoginResponse)

FIELDS(BaiduAuthReq) {
  f("code", v.Code);
  f("redirect_uri", v.RedirectURI);
}
JSON_BOTH(BaiduAuthReq)

FIELDS(RefreshTokenPayload) {
  f("refresh_token", v.RefreshToken, Named<Hidden<>>{"RefreshToken"});
  f("user_id", v.UserId, Named{"UserId"});
}
JSON_BOTH(RefreshTokenPayload)
VALUE_TEXT(RefreshTokenPayload)

}  // namespace internal::protocol
