#pragma once
// Media files are opened only inside the FTP tree: a stored path that leads
// elsewhere (through "..", a symbolic link, or a row written by hand) is
// treated as missing.
#include <string>

#include "framework/utils/errors/errors.h"

namespace internal::helper {

inline constexpr const char* kMediaNotFound = "media not found";

// The file's resolved path when both it and the root resolve (realpath) and
// the file is a regular file below the root; "media not found" otherwise.
framework::errors::Result<std::string> MediaInsideRoot(const std::string& ftp_root, const std::string& path);

}  // namespace internal::helper
