#pragma once
// Reply bodies shown in logs and error texts: secrets masked, size capped.
#include <cstddef>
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

}  // namespace tools::request
