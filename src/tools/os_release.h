#pragma once
#include <filesystem>
#include <string>

namespace tools {

struct OSReleaseInfo {
  std::string name;     // NAME
  std::string version;  // VERSION_ID
};

// The NAME and VERSION_ID values of an os-release file, quotes removed; each
// is empty when not found. Problems are logged as warnings, never returned.
OSReleaseInfo GetOSReleaseInfo(const std::filesystem::path& path = "/etc/os-release");

}  // namespace tools
