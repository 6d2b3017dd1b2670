/*
 * Wraps the system calls the watcher needs for entry kinds, sizes, listings, reading and mode
 * changes, turning failures into errors that name the operation and the path. Kinds and sizes
 * describe a link itself, not its target. Reading and chmod both go through one open that refuses
 * links and anything but regular files, and then work on that descriptor, not on the path again.
 */
#include "internal/watcher/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/tools/errno_text.h"

namespace internal::watcher {

using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {
// Takes the error number as a value because a close before the report could overwrite errno.
std::unexpected<framework::errors::Error> SysFail(std::string_view op, const std::string& path, int err) {
  return Fail(fmt::format("{} {}: {}", op, path, framework::tools::ErrnoText(err)));
}

// Opens a path for reading without following a final link; only regular
// files (a FIFO would block an open without O_NONBLOCK).
Result<int> OpenRegular(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO return at once, so the type check below can refuse it. The
  // caller owns the returned descriptor and must close it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SysFail("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return SysFail("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(fmt::format("open {}: not a regular file", path));
  }
  return fd;
}
}  // namespace

EntryKind KindOf(unsigned mode) {
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

Result<EntryKind> LKind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SysFail("stat", path, errno);
  return KindOf(st.st_mode);
}

// For a link this is the length of its target text, and a directory is not refused.
Result<std::int64_t> LSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SysFail("stat", path, errno);
  return static_cast<std::int64_t>(st.st_size);
}

Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return SysFail("open", dir, errno);
  const int dfd = ::dirfd(d);
  std::vector<DirEntry> out;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // has to be zero before each call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name, EntryKind::Other};
    struct stat st {};
    // An entry that vanishes before this call stays in the list as Other; the listing does not
    // fail.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.kind = KindOf(st.st_mode);
    out.push_back(std::move(entry));
    // Clears what a failed fstatat left behind; otherwise an entry deleted meanwhile would make
    // the normal end look like a read error.
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return SysFail("readdirent", dir, err);
  // readdir gives no fixed order; sorting by name makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Reads until a read returns 0 and does not rely on the size, so an empty file gives an empty
// string and a growing one is read to its current end.
Result<std::string> ReadRegularFile(const std::string& path) {
  auto fd = OpenRegular(path);
  if (!fd) return Fail(fd.error());
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(*fd);
      return SysFail("read", path, err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(*fd);
  return text;
}

// The file is opened for reading first, so changing its mode also needs read permission on it.
Status ChmodRegular(const std::string& path, unsigned mode) {
  auto fd = OpenRegular(path);
  if (!fd) return Fail(fd.error());
  const int rc = ::fchmod(*fd, static_cast<mode_t>(mode));
  const int err = errno;
  ::close(*fd);
  if (rc != 0) return SysFail("chmod", path, err);
  return {};
}

}  // namespace internal::watcher
