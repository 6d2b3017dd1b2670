#pragma once
#include <string>
#include <string_view>

namespace framework::tools {
// The MD5 digest of the text's bytes as 32 lower-case hexadecimal digits.
std::string Md5(std::string_view text);
}  // namespace framework::tools
