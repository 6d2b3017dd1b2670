#pragma once
// The log's escaping of characters beyond ASCII, for values that other code
// quotes itself (the HTTP layer's access lines).
#include <cstddef>
#include <string>
#include <string_view>

namespace framework::log {

// For values that other code quotes itself: appends the character that
// begins at s[i] (a byte of 0x80 or more) to out as it is when a reader
// may see it as it is, else escaped as log lines escape it: "\xNN" for a
// byte outside valid UTF-8, "\uNNNN" for a C1 control, an invisible space
// or format character, or a bidirectional override or isolate. Answers
// the bytes it took (at least 1).
std::size_t AppendNonAsciiForLog(std::string& out, std::string_view s, std::size_t i);

}  // namespace framework::log
