#pragma once
// File-system steps of the watcher that never follow a symbolic link: every
// entry is classified with lstat, files are opened with O_NOFOLLOW and only
// regular files are read or have their mode changed (through the opened
// descriptor, never by path).
#include <cstdint>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace internal::watcher {

enum class EntryKind { Directory, Regular, Link, Other };

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

EntryKind KindOf(unsigned mode);
// lstat of a path: its kind, or the error "stat <path>: <reason>".
framework::errors::Result<EntryKind> LKind(const std::string& path);
// The size lstat reports.
framework::errors::Result<std::int64_t> LSize(const std::string& path);
// The entries of a directory in name order ("." and ".." left out).
framework::errors::Result<std::vector<DirEntry>> ListDir(const std::string& dir);
// The whole text of a regular file.
framework::errors::Result<std::string> ReadRegularFile(const std::string& path);
// Sets the mode of a regular file.
framework::errors::Status ChmodRegular(const std::string& path, unsigned mode);

}  // namespace internal::watcher
