#pragma once
// Session records: the login request, the session that Redis keeps and the
// session-refresh task carries, and the cloud-drive binding records.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "framework/utils/json/text_form.h"

namespace internal::protocol {

struct SiteLoginRequest {
  std::string Username;    // "username"
  std::string Password;    // "password"
  std::string Key;         // "key": the captcha key
  std::string VerifyCode;  // "verify_code"
  std::string Source;      // "source", left out when empty
};

// The logged-in user; written with all thirteen keys, empty ones included.
struct SiteLoginResponseUser {
  std::int64_t ID = 0;        // "id"
  std::string BasicToken;     // "basic_token"
  std::string Privilege;      // "privilege_list": codes separated by commas
  std::int64_t Priority = 0;  // "priority"
  std::int64_t IsSuper = 0;   // "is_super"
  std::string IcCard;         // "ic_card"
  std::string Phone;          // "phone"
  std::string UnionID;        // "union_id"
  std::string UserDesc;       // "desc"
  std::string UserName;       // "name"
  std::string UserSn;         // "sn"
  std::int64_t UserType = 0;  // "user_type"
  std::string UpdatePwdTime;  // "update_pwd_time"

  // True when one of the comma-separated codes, trimmed, is exactly `code`.
  bool HasPrivilege(std::string_view code) const;
  // True when one of the comma-separated codes, trimmed, is "9001" or "9005".
  bool CanShowAllCourse() const;

  bool operator==(const SiteLoginResponseUser&) const = default;
};

struct SiteLoginResponse {
  std::string Token;           // "token"
  std::int64_t Expire = 0;     // "expire": Unix seconds when the sign-on session ends
  std::string Datetime;        // "datetime"
  std::string Url;             // "url"
  SiteLoginResponseUser User;  // "user"
};

struct BaiduAuthReq {
  std::string Code;         // "code"
  std::string RedirectURI;  // "redirect_uri"
};

// Payload of the cloud-drive token refresh task.
struct RefreshTokenPayload {
  std::string RefreshToken;  // "refresh_token"
  std::int64_t UserId = 0;   // "user_id"
};

void to_json(nlohmann::ordered_json& j, const SiteLoginRequest& v);
void from_json(const nlohmann::ordered_json& j, SiteLoginRequest& v);
void to_json(nlohmann::ordered_json& j, const SiteLoginResponseUser& v);
void from_json(const nlohmann::ordered_json& j, SiteLoginResponseUser& v);
void to_json(nlohmann::ordered_json& j, const SiteLoginResponse& v);
void from_json(const nlohmann::ordered_json& j, SiteLoginResponse& v);
void to_json(nlohmann::ordered_json& j, const BaiduAuthReq& v);
void from_json(const nlohmann::ordered_json& j, BaiduAuthReq& v);
void to_json(nlohmann::ordered_json& j, const RefreshTokenPayload& v);
// Log text (framework/utils/json/value_text.h): fields by their own names,
// tokens printed as nothing.
void AppendValueText(std::string& out, const SiteLoginResponseUser& v, framework::json::TextForm form);
void AppendValueText(std::string& out, const SiteLoginResponse& v, framework::json::TextForm form);
void AppendValueText(std::string& out, const RefreshTokenPayload& v, framework::json::TextForm form);
void from_json(const nlohmann::ordered_json& j, RefreshTokenPayload& v);

}  // namespace internal::protocol
