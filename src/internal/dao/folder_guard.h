#pragma once
// Which folder a recording's description file stands in, and whether it may
// be removed: the file's own folder, at any depth strictly below the FTP
// root, reached without links, holding no folder of its own (a recording
// folder holds files; one with folders belongs to a device or a parent);
// never the root or anything outside it.
#include <filesystem>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace internal::dao {

struct RecordingFolderPath {
  std::filesystem::path root;      // the FTP root, canonical
  std::vector<std::string> parts;  // the folder below the root, one name per level (at least one)
  std::filesystem::path Path() const;
  const std::string& Name() const { return parts.back(); }
};

// The folder holding `child` (its parent), made canonical, when it lies
// strictly below `ftp_root` (resolved with realpath); an error naming it
// otherwise. An empty root is refused.
framework::errors::Result<RecordingFolderPath> RecordingFolder(const std::string& ftp_root, const std::string& child);

enum class FolderRemoval {
  kRemoved,      // removed with everything in it, or it was gone already
  kHoldsFolders  // it holds a folder: not a recording folder, left as it is
};

// Removes the folder and everything in it, unless it holds a folder. Every
// step below the root goes through directory handles opened without
// following symbolic links, so a folder on the way swapped for a link after
// the check makes the removal fail instead of reaching elsewhere.
framework::errors::Result<FolderRemoval> RemoveRecordingFolder(const RecordingFolderPath& folder);

}  // namespace internal::dao
