/*
 * Searches from the right: "a.tar.gz" gives "gz", "a." nothing.
 */
#include "tools/file_ext.h"

namespace tools {
std::string GetFileExt(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot + 1));
}
}  // namespace tools
