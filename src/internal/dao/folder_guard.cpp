#include "internal/dao/folder_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "framework/tools/errno_text.h"

namespace internal::dao {

namespace fs = std::filesystem;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Errno(const std::string& what) { return what + ": " + framework::tools::ErrnoText(errno); }

// Removes `name` below `parent`: a directory with its contents, anything
// else (a link too) as an entry.
Status RemoveAt(int parent, const char* name, const fs::path& shown) {
  Fd dir(::openat(parent, name, kDirFlags));
  if (dir.get() < 0) {
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return Fail(Errno("remove " + shown.string()));
      return {};
    }
    if (errno == ENOENT) return {};
    return Fail(Errno("open " + shown.string()));
  }
  DIR* list = ::fdopendir(::dup(dir.get()));
  if (list == nullptr) return Fail(Errno("list " + shown.string()));
  Status st;
  while (dirent* e = ::readdir(list)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    st = RemoveAt(dir.get(), e->d_name, shown / entry);
    if (!st) break;
  }
  ::closedir(list);
  if (!st) return st;
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return Fail(Errno("remove " + shown.string()));
  return {};
}

}  // namespace

Result<RecordingFolderPath> RecordingFolder(const std::string& ftp_root, const std::string& child) {
  if (ftp_root.empty()) return Fail("remove folder of " + child + ": the FTP root (ftp.path) is not set");
  std::error_code ec;
  fs::path root = fs::canonical(ftp_root, ec);
  if (ec) return Fail("remove folder of " + child + ": FTP root " + ftp_root + ": " + ec.message());
  fs::path folder = fs::weakly_canonical(fs::path(child).parent_path(), ec);
  if (ec) return Fail("remove folder of " + child + ": " + ec.message());
  // Exactly two levels below the root: the root, a device folder and
  // anything beside the root are refused.
  auto rel = folder.lexically_relative(root);
  std::vector<std::string> parts;
  for (const auto& p : rel) parts.push_back(p.string());
  if (parts.size() != 2 || parts[0] == ".." || parts[0] == "." || parts[1] == "..") {
    return Fail("refused to remove " + folder.string() + ": not a recording folder inside the FTP root");
  }
  return RecordingFolderPath{root, parts[0], parts[1]};
}

Status RemoveRecordingFolder(const RecordingFolderPath& folder) {
  Fd root(::open(folder.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return Fail(Errno("open FTP root " + folder.root.string()));
  Fd device(::openat(root.get(), folder.device.c_str(), kDirFlags));
  if (device.get() < 0) {
    if (errno == ENOENT) return {};
    return Fail(Errno("refused to remove " + folder.Path().string() + ": device folder"));
  }
  struct stat st {};
  if (::fstatat(device.get(), folder.recording.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Errno("remove " + folder.Path().string()));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Fail("refused to remove " + folder.Path().string() + ": not a directory");
  }
  return RemoveAt(device.get(), folder.recording.c_str(), folder.Path());
}

}  // namespace internal::dao
