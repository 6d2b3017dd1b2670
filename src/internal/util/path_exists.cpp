#include "internal/util/path_exists.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace internal::util {

framework::errors::Result<bool> PathExists(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  int err = errno;
  // A path below a regular file cannot exist either.
  if (err == ENOENT || err == ENOTDIR) {
    return framework::errors::Fail(framework::errors::Error(
        "stat " + path.string() + ": " + std::generic_category().message(err), std::string(kErrNotExist)));
  }
  return true;
}

}  // namespace internal::util
