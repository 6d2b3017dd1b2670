/*
 * Resolves root and file fully before comparing them, and gives the same error for each refusal.
 */
#include "internal/helper/media_path.h"

#include <filesystem>

namespace internal::helper {

namespace fs = std::filesystem;

framework::errors::Result<std::string> MediaInsideRoot(const std::string& ftp_root, const std::string& path) {
  if (ftp_root.empty() || path.empty()) return framework::errors::Fail(kMediaNotFound);
  std::error_code ec;
  fs::path root = fs::canonical(ftp_root, ec);
  if (ec) return framework::errors::Fail(kMediaNotFound);
  fs::path file = fs::canonical(path, ec);
  if (ec) return framework::errors::Fail(kMediaNotFound);
  auto rel = file.lexically_relative(root);
  // With root /ftp, /ftp/a/b.mp4 gives "a/b.mp4" and passes; /ftp2/x gives "../ftp2/x" and fails,
  // which a plain prefix test would miss.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return framework::errors::Fail(kMediaNotFound);
  if (!fs::is_regular_file(file, ec)) return framework::errors::Fail(kMediaNotFound);
  return file.string();
}

}  // namespace internal::helper
