#pragma once
#include <string>
#include <string_view>

namespace messaging::mqtt {
// The body with the values of "pwd", "password", "token", "basic_token",
// "access_token" and "refresh_token" replaced, at any depth, so that logged
// bodies never carry secrets. Text that is not JSON is masked by pattern.
std::string MaskSecrets(std::string_view body);
}  // namespace messaging::mqtt
