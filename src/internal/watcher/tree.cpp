/*
 * Works on entries below one root folder through descriptors, resolving relative names without
 * following links. Tree::Open opens the root afresh and hands it to Walk, which refuses empty, "."
 * and ".." components and resolves the rest with one openat2 call or one openat per component.
 * Size and Kind open the parent this way and stat the last name inside it, while ReadRegular and
 * AddWatch use the descriptor of the entry itself. Contents are read and modes changed only after
 * RequireRegular has checked the same open descriptor.
 */
#include "internal/watcher/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"

namespace internal::watcher {

using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {

// The error number is a parameter because cleanup such as close may overwrite errno before the
// message is built.
std::unexpected<framework::errors::Error> SysFail(std::string_view op, const std::string& path, int err) {
  return Fail(fmt::format("{} {}: {}", op, path, framework::tools::ErrnoText(err)));
}

EntryKind KindOf(unsigned mode) {
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Empty pieces are kept so that PlainComponent can refuse them: "a//b" gives "a", "", "b" and "a/"
// gives "a", "". An empty path gives no pieces and stands for the root.
std::vector<std::string> Components(const std::string& rel) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= rel.size() && !rel.empty()) {
    const auto at = rel.find('/', start);
    out.push_back(rel.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

bool PlainComponent(const std::string& c) { return !c.empty() && c != "." && c != ".."; }

// Regular files only: a FIFO would block a read, a device must not be read.
// Warns about each hard-linked file once (the next scans find it again);
// past this many names every one is warned about again.
constexpr std::size_t kMostLinkWarnings = 10000;

void WarnLinkedOnce(const std::string& path, std::uint64_t links) {
  static std::mutex mu;
  static std::set<std::string> warned;
  {
    std::lock_guard lock(mu);
    if (warned.contains(path)) return;
    if (warned.size() < kMostLinkWarnings) warned.insert(path);
  }
  framework::log::plain::Warnf("skip {}: it has {} hard links, so it may be a file from elsewhere", path, links);
}

// A regular file with one name only: a hard link may name a file from
// outside the tree (with fs.protected_hardlinks off, one the uploader could
// not read), whose mode or text must not be touched.
Status RequireRegular(int fd, const std::string& path) {
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer holds for the very file the caller goes
  // on to read or change, even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return SysFail("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Fail(fmt::format("open {}: not a regular file", path));
  if (st.st_nlink > 1) {
    WarnLinkedOnce(path, static_cast<std::uint64_t>(st.st_nlink));
    return Fail(fmt::format("open {}: {} hard links", path, static_cast<std::uint64_t>(st.st_nlink)));
  }
  return {};
}

}  // namespace

// Closes the descriptor held so far before taking the other one. Walk relies on this: each step
// down replaces the parent and must not leak it. The self check keeps a descriptor from being
// closed and then stored again.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
EntryKind KindOfEntry(int dir, const dirent& e) {
  // The listing's own type where the file system gives one (a link is a
  // link there too); a status call only where it does not.
  switch (e.d_type) {
    case DT_DIR:
      return EntryKind::Directory;
    case DT_REG:
      return EntryKind::Regular;
    case DT_LNK:
      return EntryKind::Link;
    case DT_UNKNOWN: {
      struct stat st {};
      if (::fstatat(dir, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) return KindOf(st.st_mode);
      return EntryKind::Other;
    }
    default:
      return EntryKind::Other;
  }
}

// Calls `each` with every entry ("." and ".." left out) and its kind.
template <typename F>
Status EachEntry(int dir, const std::string& shown, F&& each) {
  // A directory stream of its own: the held descriptor keeps its offset.
  const int dup = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return SysFail("open", shown, errno);
  DIR* d = ::fdopendir(dup);
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close, with errno saved first.
  if (d == nullptr) {
    const int err = errno;
    ::close(dup);
    return SysFail("open", shown, err);
  }
  // A null from readdir means either the end or an error, and only errno tells them apart. It is
  // cleared before each call because the callback or the status call in KindOfEntry may have set
  // it.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") each(name, KindOfEntry(dir, *e));
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return SysFail("readdirent", shown, err);
  return {};
}
}  // namespace

Result<std::vector<DirEntry>> Dir::Entries() const {
  std::vector<DirEntry> out;
  auto st = EachEntry(fd_.get(), shown_, [&](std::string_view name, EntryKind kind) {
    out.push_back({std::string(name), kind});
  });
  // A listing that breaks off midway returns its error, not the entries gathered so far.
  if (!st) return Fail(st.error());
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Names come in the order the directory yields them, unlike those of Entries, which are sorted.
Result<std::vector<std::string>> Dir::RegularFiles() const {
  std::vector<std::string> out;
  auto st = EachEntry(fd_.get(), shown_, [&](std::string_view name, EntryKind kind) {
    if (kind == EntryKind::Regular) out.emplace_back(name);
  });
  if (!st) return Fail(st.error());
  return out;
}

Status Dir::ChmodRegular(const std::string& name, unsigned mode) const {
  const std::string path = shown_ + "/" + name;
  // O_NOFOLLOW guards just the last component, so a name with a slash could still pass through a
  // linked folder on its way.
  if (!PlainComponent(name) || name.find('/') != std::string::npos)
    return Fail(fmt::format("chmod {}: bad name", path));
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before RequireRegular
  // could refuse it.
  Fd f(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.get() < 0) return SysFail("open", path, errno);
  if (auto st = RequireRegular(f.get(), path); !st) return st;
  if (::fchmod(f.get(), static_cast<mode_t>(mode)) != 0) return SysFail("chmod", path, errno);
  return {};
}

// Trailing slashes are dropped so that joins and prefix checks see one form: "/data/in//" becomes
// "/data/in", while "/" stays as it is.
Tree::Tree(std::string root, bool use_openat2) : root_(std::move(root)), use_openat2_(use_openat2) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string Tree::Full(const std::string& rel) const {
  if (rel.empty()) return root_;
  return root_ == "/" ? "/" + rel : root_ + "/" + rel;
}

std::optional<std::string> Tree::Relative(const std::string& full) const {
  if (root_.empty()) return std::nullopt;
  if (full == root_) return std::string();
  // The slash at the end of the prefix keeps a sibling out: with root "/data/in", the path
  // "/data/in2/x" does not match.
  const std::string prefix = root_ == "/" ? "/" : root_ + "/";
  if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string rel = full.substr(prefix.size());
  for (const auto& c : Components(rel))
    if (!PlainComponent(c)) return std::nullopt;
  return rel;
}

// The root's own path may be a link, as O_NOFOLLOW is left out here. It is resolved anew on each
// call, so a root that was swapped or mounted over is noticed by the next one.
Result<Fd> Tree::OpenRoot() const {
  if (root_.empty()) return Fail("open: no FTP root configured");
  Fd fd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return SysFail("open", root_, errno);
  return fd;
}

// Device and inode number together identify a folder, since inode numbers repeat across file
// systems. The rescan compares this pair with the one it remembered.
Result<std::pair<std::uint64_t, std::uint64_t>> Tree::RootIdentity() const {
  auto fd = OpenRoot();
  if (!fd) return Fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return SysFail("stat", root_, errno);
  return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Opens `rel` below the open descriptor `root`, which stays the caller's to close. The component
// check comes first so that both ways of resolving refuse the same names.
Result<Fd> Tree::Walk(int root, const std::string& rel, int flags) const {
  const auto parts = Components(rel);
  for (const auto& c : parts)
    if (!PlainComponent(c)) return Fail(fmt::format("open {}: not a plain path below the root", Full(rel)));
  if (use_openat2_) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    // The kernel refuses any step that leaves `root` or crosses a symbolic link, in the middle of
    // the path as well as at its end, which O_NOFOLLOW alone would not cover.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const char* path = rel.empty() ? "." : rel.c_str();
    const long fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    // Older kernels lack it; some container filters refuse it with EPERM.
    if (errno != ENOSYS && errno != EPERM) return SysFail("open", Full(rel), errno);
  }
  // One component at a time: every directory on the way opened without
  // following a link, the last one with the caller's flags.
  Fd cur(::openat(root, ".", parts.empty() ? (flags | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_CLOEXEC)));
  if (cur.get() < 0) return SysFail("open", root_, errno);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // O_PATH on the folders in between needs search permission only, so a folder that cannot be
    // listed can still be passed through.
    const int f = last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Fd next(::openat(cur.get(), parts[i].c_str(), f));
    if (next.get() < 0) return SysFail("open", Full(rel), errno);
    // Closes the parent; the child's descriptor stays valid without it.
    cur = std::move(next);
  }
  return cur;
}

Result<Fd> Tree::Open(const std::string& rel, int flags) const {
  auto root = OpenRoot();
  if (!root) return Fail(root.error());
  return Walk(root->get(), rel, flags);
}

Result<Dir> Tree::OpenDir(const std::string& rel) const {
  auto fd = Open(rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return Fail(fd.error());
  return Dir(std::move(*fd), Full(rel));
}

namespace {
// Opens the parent and stats the last name in it, so a link at the end is reported as a link and a
// file without read permission still has a size. The root has no parent within the tree and is
// opened itself.
Result<struct stat> StatBelow(const Tree& tree, const std::string& rel) {
  struct stat st {};
  if (rel.empty()) {
    auto root = tree.Open("", O_PATH | O_DIRECTORY);
    if (!root) return Fail(root.error());
    if (::fstat(root->get(), &st) != 0) return SysFail("stat", tree.Full(rel), errno);
    return st;
  }
  auto parent = tree.Open(ParentOf(rel), O_PATH | O_DIRECTORY);
  if (!parent)
    return Fail(framework::errors::Error::WithPrefix(fmt::format("stat {}: ", tree.Full(rel)), parent.error()));
  // "a/b.json" gives "b.json"; a name without a slash is taken whole.
  const std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
  if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return SysFail("stat", tree.Full(rel), errno);
  return st;
}
}  // namespace

Result<EntryKind> Tree::Kind(const std::string& rel) const {
  auto st = StatBelow(*this, rel);
  if (!st) return Fail(st.error());
  return KindOf(st->st_mode);
}

// Fails when the entry is gone, which the size-stable wait takes as the end of that path's turn.
Result<std::int64_t> Tree::Size(const std::string& rel) const {
  auto st = StatBelow(*this, rel);
  if (!st) return Fail(st.error());
  return static_cast<std::int64_t>(st->st_size);
}

Result<std::string> Tree::ReadRegular(const std::string& rel, std::size_t max) const {
  const std::string path = Full(rel);
  // O_NONBLOCK keeps the open from waiting on a FIFO; RequireRegular then turns it away.
  auto fd = Open(rel, O_RDONLY | O_NONBLOCK);
  if (!fd) return Fail(fd.error());
  if (auto st = RequireRegular(fd->get(), path); !st) return Fail(st.error());
  struct stat st {};
  // Refuses a file that is too large before reading it. A failed fstat is passed over because the
  // loop below keeps the limit too.
  if (::fstat(fd->get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > max)
    return Fail(fmt::format("read {}: {} bytes, more than {}", path, st.st_size, max));
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysFail("read", path, errno);
    }
    if (n == 0) break;
    // The file may grow after the size check. With max 100000, a first chunk of 65536 and a second
    // of 40000 make 105536, so the read fails before the second is appended.
    if (text.size() + static_cast<std::size_t>(n) > max)
      return Fail(fmt::format("read {}: more than {} bytes", path, max));
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Result<int> Tree::AddWatch(int inotify_fd, const std::string& rel, std::uint32_t mask) const {
  auto dir = Open(rel, O_PATH | O_DIRECTORY);
  if (!dir) return Fail(dir.error());
  // The watch is added on the directory the descriptor holds, not on
  // whatever the path names by now.
  const std::string self = fmt::format("/proc/self/fd/{}", dir->get());
  // The mask must not hold IN_DONT_FOLLOW, as the /proc entry is itself a link. The watch belongs
  // to the inode, so it outlives `dir`; a directory already watched gives back the same number.
  const int wd = ::inotify_add_watch(inotify_fd, self.c_str(), mask | IN_ONLYDIR);
  if (wd < 0) {
    const int err = errno;
    // For inotify this normally means the user's watch limit is reached, not a full disk. The
    // separate code lets callers tell it from other failures.
    if (err == ENOSPC) {
      return std::unexpected(framework::errors::Error(
          fmt::format("watch {}: {}", Full(rel), framework::tools::ErrnoText(err)), std::string(kWatchLimit)));
    }
    return SysFail("watch", Full(rel), err);
  }
  return wd;
}

bool IsDescriptionFile(std::string_view path) {
  constexpr std::string_view kSuffix = ".json";
  // The length test keeps the subtraction from wrapping on paths shorter than the suffix. Case
  // matters: "a.JSON" is not matched.
  return path.size() > 4 && path.substr(path.size() - kSuffix.size()) == kSuffix;
}

// "a/b/c" gives "a/b", and "a" gives the empty string, which Open takes as the root.
std::string ParentOf(const std::string& rel) {
  const auto at = rel.rfind('/');
  return at == std::string::npos ? std::string() : rel.substr(0, at);
}

// No slash is put after an empty `dir`: "/x" would have an empty first component, and Walk would
// refuse it.
std::string JoinRel(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

}  // namespace internal::watcher
