#pragma once
// Small text helpers of the HTTP server layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/tools/strings.h"

namespace framework::server::kit {

// Without the blanks and tabs HTTP allows around header values.
inline std::string_view TrimSpace(std::string_view s) { return framework::tools::Trim(s, " \t"); }
// Drops CR, LF and NUL (header values must not split the header block).
std::string StripControl(std::string_view s);
// Whether s holds a CR, LF or NUL byte.
bool HasControl(std::string_view s);
// Percent-decoding; '+' becomes a blank when plus_as_space.
std::string PercentDecode(std::string_view s, bool plus_as_space);
// "a=1&b=2" into decoded pairs, in order.
std::vector<std::pair<std::string, std::string>> ParseQueryText(std::string_view text);
// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") and back.
std::string HttpDate(std::int64_t unix_seconds);
std::optional<std::int64_t> ParseHttpDate(std::string_view text);
// A byte of an HTTP token (method, header name).
bool IsTokenChar(unsigned char c);

// The methods the server serves; any other is refused with 501.
bool KnownMethod(std::string_view method);

// Values in log lines are cut to this many bytes: a client's overlong path
// must not make every line it causes that long.
inline constexpr std::size_t kLogValueMax = 512;
// Quoted, with control bytes and quotes escaped, for log lines; cut to
// kLogValueMax bytes, the cut marked by "..." after the closing quote.
std::string QuoteForLog(std::string_view s);
void AppendQuotedForLog(std::string& out, std::string_view s);
// A method as it is when it is a plain token (GET), else quoted as above.
void AppendMethodForLog(std::string& out, std::string_view method);

}  // namespace framework::server::kit
