#pragma once
// Calls of the business layer: recorder control of a device of the
// platform's own line, and login, token refresh and the index address at the
// platform's single-sign-on application.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/utils/errors/errors.h"
#include "messaging/protocol/protocol.h"

namespace messaging::api {

using RetCode = system::utils::RetCode;

// Sends a signed RecorderCtrl to /morvale/device/control/<device>/RecordCtrl;
// error "send record ctrl failed, err:<code>" when it was not queued (-2
// for a device id that is not a single topic level).
framework::errors::Status SendRecorderCtrlMsg(std::string_view device_id, protocol::RecorderCmd cmd,
                                              std::optional<std::int64_t> id = std::nullopt);

// Each asks the single-sign-on application and waits up to 3 seconds. On
// success (a non-empty token) *out holds the session and 0 is returned; on
// failure *out is emptied and -1 is returned. app_name is this system's own
// name ("record"): the answer is expected on "/<app_name>/res/<id>".
RetCode Login(std::string_view user, std::string_view password, std::string_view app_name,
              protocol::LoginDataResp* out);
RetCode RefreshByToken(std::string_view token, std::string_view app_name, protocol::LoginDataResp* out);
// (index address, 0) or ("", -1).
std::pair<std::string, RetCode> GetSSOIndexUrl(std::string_view app_name);

}  // namespace messaging::api
