#pragma once
// Reply bodies shown in logs and error texts: secrets masked, size capped.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tools::request {

inline constexpr std::size_t kShownBodyLimit = 4096;

// The body with the values of secret members ("token", "password", "pwd",
// "access_token", "refresh_token", "session_secret", "client_secret",
// "serverPasswd", "session_key", names matched without regard to case, in
// JSON or as name=value pairs) replaced by "***", cut to at most `limit`
// bytes on a character boundary. A body that does not parse (cut short,
// not JSON) is masked by a scan of its name/value pairs.
std::string ShownBody(std::string_view body, std::size_t limit = kShownBodyLimit);

// The scan for text that is not JSON: the value after each `"name": ` or
// `name=` whose name is_secret accepts becomes mask (in quotes when it was
// quoted), also when the text ends inside the value.
std::string MaskSecretPairs(std::string_view text, const std::function<bool(std::string_view)>& is_secret,
                            std::string_view mask);

}  // namespace tools::request
