#pragma once
#include <string>
#include <string_view>

namespace framework::broker {
// The body with the values of "pwd", "password", "token", "basic_token",
// "access_token", "refresh_token", "serverPasswd" and "session_key" (names
// matched without regard to case) replaced, at any depth, so that logged
// bodies never carry secrets. Text that is not JSON, or is cut short, is
// masked by a scan of its name/value pairs.
std::string MaskSecrets(std::string_view body);
}  // namespace framework::broker
