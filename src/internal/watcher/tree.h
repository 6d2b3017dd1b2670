#pragma once
// The FTP tree as the watcher sees it: every step goes through descriptors
// opened from a descriptor of the root, one component at a time, never
// through a symbolic link (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or a per-component openat walk where the kernel lacks
// it). A folder swapped for a link between an event and its handling leads
// nowhere, so nothing outside the root is read, listed, watched or changed.
// Paths below the root are relative ("dev/rec1/meta.json"; "" the root).
//
//   Tree tree("/srv/ftp");
//   auto dir = tree.OpenDir("dev/rec1");
//   auto text = tree.ReadRegular("dev/rec1/meta.json", kMaxDescriptionSize);
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace internal::watcher {

enum class EntryKind { Directory, Regular, Link, Other };

// Identity of the error of a watch the kernel's limit refuses (ENOSPC).
inline constexpr std::string_view kWatchLimit = "watch limit";

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

// An owned descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A directory of the tree held open: its entries and the regular files in
// it are reached through its descriptor only.
class Dir {
 public:
  // `shown`: the full path, for error texts.
  Dir(Fd fd, std::string shown) : fd_(std::move(fd)), shown_(std::move(shown)) {}
  // The entries in name order ("." and ".." left out), kinds without
  // following links.
  framework::errors::Result<std::vector<DirEntry>> Entries() const;
  // The names of the regular files only, in no particular order (a
  // recording device's folder holds thousands of folders, read per file).
  framework::errors::Result<std::vector<std::string>> RegularFiles() const;
  // Sets the mode of the regular file `name` in this directory (a link or
  // anything else is refused).
  framework::errors::Status ChmodRegular(const std::string& name, unsigned mode) const;
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  std::string shown_;
};

class Tree {
 public:
  // `root` as configured; a root that is itself a link is followed, once.
  explicit Tree(std::string root, bool use_openat2 = true);

  const std::string& Root() const { return root_; }
  // The configured root's text joined with a relative path (the form
  // stored in the catalogue).
  std::string Full(const std::string& rel) const;
  // The relative path of a full path below the root; none for a path
  // outside it or one with "." or ".." components.
  std::optional<std::string> Relative(const std::string& full) const;

  // Opens `rel` below the root with `flags` (O_NOFOLLOW is always added).
  framework::errors::Result<Fd> Open(const std::string& rel, int flags) const;
  framework::errors::Result<Dir> OpenDir(const std::string& rel) const;
  // The kind and size of an entry, without following a final link.
  framework::errors::Result<EntryKind> Kind(const std::string& rel) const;
  framework::errors::Result<std::int64_t> Size(const std::string& rel) const;
  // The text of a regular file; a file larger than `max` bytes is refused
  // without reading it (and a file that grows past it while read too).
  framework::errors::Result<std::string> ReadRegular(const std::string& rel, std::size_t max) const;
  // The device and inode the root's path names now (a file system mounted
  // over it, or the folder swapped, gives another pair).
  framework::errors::Result<std::pair<std::uint64_t, std::uint64_t>> RootIdentity() const;
  // Adds an inotify watch on the directory `rel`: the watch descriptor.
  framework::errors::Result<int> AddWatch(int inotify_fd, const std::string& rel, std::uint32_t mask) const;

 private:
  framework::errors::Result<Fd> OpenRoot() const;
  framework::errors::Result<Fd> Walk(int root, const std::string& rel, int flags) const;

  std::string root_;
  bool use_openat2_;
};

// A description file by name: longer than 4 characters and ending in
// ".json" (case counts).
bool IsDescriptionFile(std::string_view path);

// The parent of a relative path ("" for a top-level entry) and its name.
std::string ParentOf(const std::string& rel);
std::string JoinRel(const std::string& dir, const std::string& name);

}  // namespace internal::watcher
