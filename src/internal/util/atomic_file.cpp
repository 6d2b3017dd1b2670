/*
 * Replaces a file's content in one step: the new bytes go to a temporary file, are synced, and a
 * rename then puts them in place, so a reader opening the path finds the old content or the new
 * one. Symbolic links are resolved first, so a link stays a link and the file it names is
 * replaced. Failures up to and including the rename remove the temporary file and leave the target
 * as it was.
 */
#include "internal/util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace internal::util {
namespace {

namespace fs = std::filesystem;
using framework::errors::Fail;
using framework::errors::Status;

std::string ErrnoText(int err) { return std::generic_category().message(err); }

Status Failed(std::string_view op, const fs::path& path, int err) {
  return Fail(std::string(op) + " " + path.string() + ": " + ErrnoText(err));
}

// The final file that a chain of symbolic links names (the path itself when
// it is no link, or the link's target when that does not exist yet).
framework::errors::Result<fs::path> ResolveLinks(fs::path path) {
  // The hop limit ends a ring of links with the ELOOP error instead of following it forever.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return Fail("readlink " + path.string() + ": " + ec.message());
    // A relative link target counts from the directory that holds the link: /a/b pointing to c
    // gives /a/c.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return Fail("resolve " + path.string() + ": " + ErrnoText(ELOOP));
}

Status WriteAll(int fd, std::string_view data, const fs::path& tmp) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed("write", tmp, errno);
    }
    // write may take fewer bytes than asked; what is left goes out in the next round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status WriteFileAtomic(const fs::path& path, std::string_view data, mode_t mode) {
  auto resolved = ResolveLinks(path);
  if (!resolved) return Fail(resolved.error());
  const fs::path target = *resolved;
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  struct stat old_st;
  bool existed = ::stat(target.c_str(), &old_st) == 0;
  // Only ENOENT means a new file. After any other error the old owner and mode are unknown, so
  // nothing is written.
  if (!existed && errno != ENOENT) return Failed("stat", target, errno);

  // The temporary file shares the target's directory because rename cannot cross file systems.
  // mkostemp replaces the X characters in tmpl itself, so the real name is known only after the
  // call.
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Failed("create temporary file in", dir, errno);
  const fs::path tmp = tmpl;

  auto step = [&]() -> Status {
    if (existed) {
      // Owner first: a change of owner clears set-id bits that chmod then
      // puts back.
      struct stat tmp_st;
      if (::fstat(fd, &tmp_st) != 0) return Failed("stat", tmp, errno);
      if ((tmp_st.st_uid != old_st.st_uid || tmp_st.st_gid != old_st.st_gid) &&
          ::fchown(fd, old_st.st_uid, old_st.st_gid) != 0) {
        return Failed("chown", tmp, errno);
      }
      // An existing file keeps its own permission bits, and the mode argument counts for new files
      // only. The mask drops the file type bits of st_mode.
      if (::fchmod(fd, old_st.st_mode & 07777) != 0) return Failed("chmod", tmp, errno);
    } else if (::fchmod(fd, mode) != 0) {
      return Failed("chmod", tmp, errno);
    }
    if (auto w = WriteAll(fd, data, tmp); !w) return w;
    if (::fsync(fd) != 0) return Failed("fsync", tmp, errno);
    return {};
  };
  Status written = step();
  // close runs after a failed step too, so the descriptor is released; its own error is kept only
  // when no earlier one exists.
  if (::close(fd) != 0 && written) written = Failed("close", tmp, errno);
  if (written && ::rename(tmp.c_str(), target.c_str()) != 0) written = Failed("rename", tmp, errno);
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place here, so a directory that cannot be opened does not turn
  // the result into a failure.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace internal::util
