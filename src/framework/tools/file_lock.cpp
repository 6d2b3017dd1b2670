#include "framework/tools/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "framework/tools/errno_text.h"

namespace framework::tools {

std::unique_ptr<FileLock> NewFileLock(std::string path) { return std::make_unique<FileLock>(std::move(path)); }

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

errors::Status FileLock::Lock() {
  if (fd_ >= 0) return {};
  // Close-on-exec from the start: a child run through the shell must not
  // inherit (and so keep) the lock.
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errors::Fail("open " + path_ + ": " + framework::tools::ErrnoText(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return errors::Fail(framework::tools::ErrnoText(err));
  }
  // Emptied only once the lock is ours: a running owner's pid stays intact.
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return errors::Fail("lock " + path_ + " return " + std::to_string(err));
  }
  fd_ = fd;
  return {};
}

errors::Status FileLock::Unlock() {
  if (fd_ < 0) return {};
  int rc = ::flock(fd_, LOCK_UN);
  int err = errno;
  ::close(fd_);
  fd_ = -1;
  if (rc != 0) return errors::Fail(framework::tools::ErrnoText(err));
  return {};
}

}  // namespace framework::tools
