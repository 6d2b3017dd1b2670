/*
 * Sends recorder commands to devices and session requests to the "sso" application. Login and
 * RefreshByToken fill their own request and share AskForSession, while GetSSOIndexUrl sends and
 * decodes its own. Those three block until an answer or an error comes back; recorder control only
 * hands its message over and awaits no reply from the device.
 */
#include "messaging/api/api.h"

#include "framework/utils/log/log.h"

namespace messaging::api {

namespace log = framework::log;

namespace {

std::string ResponseBase(std::string_view app_name) { return "/" + std::string(app_name) + "/res/"; }

topic::Value SsoRequest() {
  topic::Value v;
  v.AppName = "sso";
  v.Direction = "input";
  return v;
}

// Shared by Login and RefreshByToken: send, decode, accept a non-empty token.
RetCode AskForSession(protocol::IAppMsg& req, const char* fail_text, protocol::LoginDataResp* out) {
  // Stays empty unless a token arrives, so the caller never gets a half-filled session.
  protocol::LoginDataResp result;
  RetCode rc = system::utils::kRetFail;
  topic::Value v = SsoRequest();
  auto res = protocol::SendSyncRequestMessage(&v, req);
  if (!res) {
    // The format text is a run-time argument, which fmt accepts only through fmt::runtime; both
    // callers pass one placeholder for the error.
    log::plain::Errorf(fmt::runtime(fail_text), res.error());
  } else {
    protocol::LoginResp resp;
    if (auto st = protocol::Decode(res->Msg, resp); !st) {
      log::plain::Errorf("unmarshal msg failed, err:{}", st.error());
    } else if (!resp.Token.empty()) {
      // Copies just the LoginDataResp base part of the response.
      result = static_cast<protocol::LoginDataResp&>(resp);
      rc = system::utils::kRetOk;
    }
  }
  // Also overwrites on failure, so an earlier session in *out does not survive a refused login. A
  // null out is allowed when just the code matters.
  if (out != nullptr) *out = std::move(result);
  return rc;
}

}  // namespace

framework::errors::Status SendRecorderCtrlMsg(std::string_view device_id, protocol::RecorderCmd cmd,
                                              std::optional<std::int64_t> id) {
  protocol::RecorderCtrl msg;
  msg.Cmd = cmd;
  msg.ID = id;
  RetCode rc = protocol::SendDeviceMessage(device_id, &msg);
  if (rc != system::utils::kRetOk) return framework::errors::Fail(fmt::format("send record ctrl failed, err:{}", rc));
  return {};
}

RetCode Login(std::string_view user, std::string_view password, std::string_view app_name,
              protocol::LoginDataResp* out) {
  protocol::LoginReq req;
  req.User = std::string(user);
  req.Pwd = std::string(password);
  req.ResponseTopicBase = ResponseBase(app_name);
  return AskForSession(req, "sso login failed, err:{}", out);
}

RetCode RefreshByToken(std::string_view token, std::string_view app_name, protocol::LoginDataResp* out) {
  protocol::RefreshByTokenReq req;
  req.Token = std::string(token);
  req.ResponseTopicBase = ResponseBase(app_name);
  return AskForSession(req, "sso refresh by token failed failed, err:{}", out);
}

std::pair<std::string, RetCode> GetSSOIndexUrl(std::string_view app_name) {
  protocol::GetSSOUrlIndexReq req;
  req.ResponseTopicBase = ResponseBase(app_name);
  topic::Value v = SsoRequest();
  auto res = protocol::SendSyncRequestMessage(&v, req);
  if (!res) {
    log::plain::Errorf("get sso index url failed, err:{}", res.error());
    return {"", system::utils::kRetFail};
  }
  protocol::GetSSOIndexUrlResp resp;
  if (auto st = protocol::Decode(res->Msg, resp); !st) {
    log::plain::Errorf("unmarshal msg failed, err:{}", st.error());
    return {"", system::utils::kRetFail};
  }
  // A decoded answer without an address counts as failure, so kRetOk comes with a non-empty
  // address.
  if (resp.IndexUrl.empty()) return {"", system::utils::kRetFail};
  return {resp.IndexUrl, system::utils::kRetOk};
}

}  // namespace messaging::api
