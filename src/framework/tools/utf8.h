#pragma once
#include <string_view>

namespace framework::tools {
// The length of the valid UTF-8 sequence starting at s[i], or 0 when the
// byte starts none.
size_t Utf8SeqLen(std::string_view s, size_t i);
}  // namespace framework::tools
