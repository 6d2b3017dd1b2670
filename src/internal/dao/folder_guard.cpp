/*
 * Turns a recording's file path into a folder below the FTP root, then deletes that folder.
 * RecordingFolder resolves both paths and splits the difference into names. RemoveRecordingFolder
 * walks those names from the root, holding each level's handle, and acts on the last name relative
 * to its parent's handle. HoldsFolder looks for subdirectories before RemoveAt deletes anything,
 * so a refused folder keeps its files. An entry found missing during the walk or the deletion
 * counts as already removed.
 */
#include "internal/dao/folder_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/tools/errno_text.h"

namespace internal::dao {

namespace fs = std::filesystem;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {

// Owns one descriptor and closes it on scope exit, which covers the early returns below. A
// negative number marks a failed open and is not closed.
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

// Reads errno at the time of the call, so it must run before anything else that may change it.
std::string Errno(const std::string& what) { return what + ": " + framework::tools::ErrnoText(errno); }

// Removes `name` below `parent`: a directory with its contents, anything
// else (a link too) as an entry.
Status RemoveAt(int parent, const char* name, const fs::path& shown) {
  Fd dir(::openat(parent, name, kDirFlags));
  if (dir.get() < 0) {
    // With these flags a plain file or a link fails to open as a directory; unlinkat then removes
    // the entry itself, so a link's target stays untouched.
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return Fail(Errno("remove " + shown.string()));
      return {};
    }
    if (errno == ENOENT) return {};
    return Fail(Errno("open " + shown.string()));
  }
  // closedir closes the descriptor the stream was given, so the stream gets a duplicate and dir
  // stays open for the calls on its entries.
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

// Whether the directory `name` below `parent` holds a directory.
Result<bool> HoldsFolder(int parent, const char* name, const fs::path& shown) {
  Fd dir(::openat(parent, name, kDirFlags));
  if (dir.get() < 0) return Fail(Errno("open " + shown.string()));
  DIR* list = ::fdopendir(::dup(dir.get()));
  if (list == nullptr) return Fail(Errno("list " + shown.string()));
  bool holds = false;
  while (dirent* e = ::readdir(list)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat st {};
    // The link itself is examined, so a link to a directory does not count as a folder.
    if (::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      holds = true;
      break;
    }
  }
  ::closedir(list);
  return holds;
}

}  // namespace

fs::path RecordingFolderPath::Path() const {
  fs::path p = root;
  for (const auto& part : parts) p /= part;
  return p;
}

Result<RecordingFolderPath> RecordingFolder(const std::string& ftp_root, const std::string& child) {
  if (ftp_root.empty()) return Fail("remove folder of " + child + ": the FTP root (ftp.path) is not set");
  std::error_code ec;
  fs::path root = fs::canonical(ftp_root, ec);
  if (ec) return Fail("remove folder of " + child + ": FTP root " + ftp_root + ": " + ec.message());
  fs::path folder = fs::weakly_canonical(fs::path(child).parent_path(), ec);
  if (ec) return Fail("remove folder of " + child + ": " + ec.message());
  // Strictly below the root: the root itself and anything beside it are
  // refused.
  auto rel = folder.lexically_relative(root);
  // With root /srv/ftp, the folder /srv/ftp/a/b gives "a", "b" and passes; the root itself gives
  // "." and /srv/other gives "..", "other", both refused.
  std::vector<std::string> parts;
  for (const auto& p : rel) parts.push_back(p.string());
  bool inside = !parts.empty();
  for (const auto& p : parts) inside = inside && !p.empty() && p != "." && p != "..";
  if (!inside) return Fail("refused to remove " + folder.string() + ": not a folder inside the FTP root");
  return RecordingFolderPath{root, std::move(parts)};
}

Result<FolderRemoval> RemoveRecordingFolder(const RecordingFolderPath& folder) {
  const fs::path shown = folder.Path();
  // Down to the folder's parent, one handle per level, no link followed.
  std::vector<std::unique_ptr<Fd>> chain;
  chain.push_back(std::make_unique<Fd>(::open(folder.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (chain.back()->get() < 0) return Fail(Errno("open FTP root " + folder.root.string()));
  // Stops before the last name: for parts a, b, c it opens a and b, and c is handled from b's
  // handle. With a single part the root is the parent.
  for (std::size_t i = 0; i + 1 < folder.parts.size(); ++i) {
    chain.push_back(std::make_unique<Fd>(::openat(chain.back()->get(), folder.parts[i].c_str(), kDirFlags)));
    if (chain.back()->get() < 0) {
      if (errno == ENOENT) return FolderRemoval::kRemoved;
      return Fail(Errno("refused to remove " + shown.string() + ": folder " + folder.parts[i]));
    }
  }
  const int parent = chain.back()->get();
  const char* name = folder.Name().c_str();
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return FolderRemoval::kRemoved;
    return Fail(Errno("remove " + shown.string()));
  }
  // RemoveAt would unlink a file or link found here, so anything but a directory is refused first.
  if (!S_ISDIR(st.st_mode)) return Fail("refused to remove " + shown.string() + ": not a directory");
  auto holds = HoldsFolder(parent, name, shown);
  if (!holds) return Fail(holds.error());
  if (*holds) return FolderRemoval::kHoldsFolders;
  if (auto removed = RemoveAt(parent, name, shown); !removed) return Fail(removed.error());
  return FolderRemoval::kRemoved;
}

}  // namespace internal::dao
