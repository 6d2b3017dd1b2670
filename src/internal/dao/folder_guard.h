#pragma once
// Which folder a recording's file stands in, and whether it may be removed:
// only a recording's own folder, "<FTP root>/<device folder>/<recording
// folder>", never the root, a device folder or anything outside the root.
#include <filesystem>
#include <string>

#include "framework/utils/errors/errors.h"

namespace internal::dao {

struct RecordingFolderPath {
  std::filesystem::path root;  // the FTP root, canonical
  std::string device;          // the folder's parent, directly below the root
  std::string recording;       // the folder itself
  std::filesystem::path Path() const { return root / device / recording; }
};

// The folder holding `child` (its parent), made canonical, when it lies at
// a recording folder's depth below `ftp_root` (resolved with realpath); an
// error naming it otherwise. An empty root is refused.
framework::errors::Result<RecordingFolderPath> RecordingFolder(const std::string& ftp_root, const std::string& child);

// Removes the folder and everything in it. Every step below the root goes
// through directory handles opened without following symbolic links, so a
// device or recording folder swapped for a link after the check makes the
// removal fail instead of reaching elsewhere. A folder that does not exist
// is no error.
framework::errors::Status RemoveRecordingFolder(const RecordingFolderPath& folder);

}  // namespace internal::dao
