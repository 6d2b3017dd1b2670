#pragma once
// Pieces of the audit step: which routes are audited, and what of a call's
// texts may be stored.
#include <string>
#include <string_view>

namespace api {

// True when the text holds a CJK ideograph (U+4E00 to U+9FA5): the routes
// named so are the audited ones.
bool HasIdeograph(std::string_view text);

// The text with every value of a secret key ("password", "token",
// "basic_token", "verify_code", "code", any depth, any letter case) replaced
// by "******", when it is JSON holding such a key; otherwise the text as it
// was.
std::string RedactSecrets(std::string_view text);

// Where the media download leaves the download name for the audit record.
inline constexpr std::string_view kDownloadNameKey = "download-name";

}  // namespace api
