#pragma once
#include <string>
#include <string_view>

namespace tools {
// The text after the last "." of a file name or path, without the dot; empty
// when there is no ".".
std::string GetFileExt(std::string_view name);
}  // namespace tools
