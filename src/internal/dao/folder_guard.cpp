#include "internal/dao/folder_guard.h"

namespace internal::dao {

namespace fs = std::filesystem;
using framework::errors::Fail;

framework::errors::Result<fs::path> RecordingFolder(const std::string& ftp_root, const std::string& child) {
  if (ftp_root.empty()) return Fail("remove folder of " + child + ": the FTP root (ftp.path) is not set");
  std::error_code ec;
  fs::path root = fs::canonical(ftp_root, ec);
  if (ec) return Fail("remove folder of " + child + ": FTP root " + ftp_root + ": " + ec.message());
  fs::path folder = fs::weakly_canonical(fs::path(child).parent_path(), ec);
  if (ec) return Fail("remove folder of " + child + ": " + ec.message());
  // Strictly below the root: the root itself and anything beside it are refused.
  auto rel = folder.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") {
    return Fail("refused to remove " + folder.string() + ": not a recording folder inside the FTP root");
  }
  return folder;
}

}  // namespace internal::dao
