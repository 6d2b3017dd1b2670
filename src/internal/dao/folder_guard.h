#pragma once
// Which folder a recording's file stands in, and whether it may be removed:
// only a folder strictly inside the FTP root.
#include <filesystem>
#include <string>

#include "framework/utils/errors/errors.h"

namespace internal::dao {

// The folder holding `child` (its parent), made canonical, when it lies
// strictly inside `ftp_root` (resolved with realpath); an error naming it
// otherwise. An empty root is refused.
framework::errors::Result<std::filesystem::path> RecordingFolder(const std::string& ftp_root,
                                                                 const std::string& child);

}  // namespace internal::dao
