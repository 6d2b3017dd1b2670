/*
 * Replaces a file in one step, so readers see either the old content or the whole new one. Create
 * opens a temporary file beside the target and sets its mode, Write fills it, and Commit flushes
 * it and renames it over the target. A writer owns its descriptor and temporary file until Commit
 * succeeds; destroyed before that, it removes both and leaves the target alone.
 */
#include "framework/tools/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "framework/tools/errno_text.h"

namespace framework::tools {
namespace {

namespace fs = std::filesystem;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

// err is taken by value, so the string building here cannot overwrite the errno being reported.
std::unexpected<framework::errors::Error> Failed(std::string_view op, const fs::path& path, int err) {
  return Fail(std::string(op) + " " + path.string() + ": " + ErrnoText(err));
}

// The final file that a chain of symbolic links names (the path itself when
// it is no link, or the link's target when that does not exist yet).
Result<fs::path> ResolveLinks(fs::path path) {
  // The limit ends a loop of links, which is then reported as ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return Fail("readlink " + path.string() + ": " + ec.message());
    // A relative target counts from the link's own directory: /etc/a pointing to b means /etc/b.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return Fail("resolve " + path.string() + ": " + ErrnoText(ELOOP));
}

fs::path DirOf(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// The existing file's owner and mode, or the new file's mode.
Status TakeOver(int fd, const fs::path& tmp, const struct stat* old_st, mode_t mode) {
  if (old_st == nullptr) {
    if (::fchmod(fd, mode) != 0) return Failed("chmod", tmp, errno);
    return {};
  }
  // Owner first: a change of owner clears set-id bits that chmod then puts
  // back.
  struct stat tmp_st;
  if (::fstat(fd, &tmp_st) != 0) return Failed("stat", tmp, errno);
  if ((tmp_st.st_uid != old_st->st_uid || tmp_st.st_gid != old_st->st_gid) &&
      ::fchown(fd, old_st->st_uid, old_st->st_gid) != 0) {
    return Failed("chown", tmp, errno);
  }
  // The mask drops the file type bits of st_mode and keeps the permissions with the set-id and
  // sticky bits.
  if (::fchmod(fd, old_st->st_mode & 07777) != 0) return Failed("chmod", tmp, errno);
  return {};
}

}  // namespace

Result<AtomicFileWriter> AtomicFileWriter::Create(const fs::path& path, mode_t mode, Existing existing) {
  fs::path target = path;
  struct stat old_st;
  bool existed = false;
  // With kUpdate the file behind a link is replaced and the link stays; otherwise the rename
  // replaces the link itself.
  if (existing == Existing::kUpdate) {
    auto resolved = ResolveLinks(path);
    if (!resolved) return Fail(resolved.error());
    target = *resolved;
    existed = ::stat(target.c_str(), &old_st) == 0;
    if (!existed && errno != ENOENT) return Failed("stat", target, errno);
  }
  const fs::path dir = DirOf(target);

  // The temporary file must share the target's directory, as rename does not work across file
  // systems. mkostemp fills in the X's in place, so tmpl then holds the real name.
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Failed("create temporary file in", dir, errno);
  // Built before TakeOver, so a failure there closes and removes the temporary file through the
  // destructor.
  AtomicFileWriter writer(fd, tmpl, target);
  if (auto st = TakeOver(fd, writer.tmp_, existed ? &old_st : nullptr, mode); !st) return Fail(st.error());
  return writer;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : fd_(other.fd_), tmp_(std::move(other.tmp_)), target_(std::move(other.target_)), done_(other.done_) {
  // The source must give up both, or its destructor would close the descriptor and delete the file
  // still in use.
  other.fd_ = -1;
  other.done_ = true;
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

// May be called repeatedly: after the first call, or a successful Commit, nothing is left to close
// or remove.
void AtomicFileWriter::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!done_) ::unlink(tmp_.c_str());
  done_ = true;
}

Status AtomicFileWriter::Write(std::string_view data) {
  if (fd_ < 0) return Fail("write " + tmp_.string() + ": already closed");
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed("write", tmp_, errno);
    }
    // write may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status AtomicFileWriter::Commit() {
  if (fd_ < 0) return Fail("commit " + tmp_.string() + ": already closed");
  Status st;
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd_) != 0) st = Failed("fsync", tmp_, errno);
  int fd = fd_;
  // Cleared before close, so that Discard does not close the same number again after a failure; by
  // then it could belong to another file.
  fd_ = -1;
  if (::close(fd) != 0 && st) st = Failed("close", tmp_, errno);
  if (st && ::rename(tmp_.c_str(), target_.c_str()) != 0) st = Failed("rename", tmp_, errno);
  if (!st) {
    Discard();
    return st;
  }
  done_ = true;
  // Make the rename itself durable.
  const fs::path dir = DirOf(target_);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the new file is already in place, so a failure here is not reported.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Status WriteFileAtomic(const fs::path& path, std::string_view data, mode_t mode) {
  auto writer = AtomicFileWriter::Create(path, mode);
  if (!writer) return Fail(writer.error());
  // On an early return the writer's destructor removes the temporary file.
  if (auto st = writer->Write(data); !st) return st;
  return writer->Commit();
}

}  // namespace framework::tools
