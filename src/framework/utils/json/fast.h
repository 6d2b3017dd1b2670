#pragma once
// The common-case reader and writer behind Parse and DumpTo. Both give
// exactly the library's results; what they do not handle themselves goes to
// the library.
#include <string>
#include <string_view>

#include "framework/utils/json/json.h"

namespace framework::json::detail {

// Reads a well-formed document made of the common pieces into out. false
// (out unspecified) when the text holds anything else — syntax errors, a
// byte order mark, invalid UTF-8, nesting past kMaxFastDepth, numbers that
// do not fit — and the library's parser must decide.
constexpr int kMaxFastDepth = 128;
bool ReadFast(std::string_view text, Json& out);

// Appends the compact text of j, as the library's serialiser in replacing
// mode gives it, with "<", ">", "&", U+2028 and U+2029 escaped when
// html_escape.
void WriteFast(std::string& out, const Json& j, bool html_escape);

}  // namespace framework::json::detail
