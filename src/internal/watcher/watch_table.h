#pragma once
// Which directory each inotify watch stands for, by its path below the root.
// A folder moved inside the tree keeps its watches under the new path; one
// moved out (or away and not back) gives its watches up.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace internal::watcher {

class WatchTable {
 public:
  void Add(int wd, const std::string& rel);
  std::optional<std::string> PathOf(int wd) const;
  // The watch went away by itself (IN_IGNORED).
  void Forget(int wd);
  // `from` and everything below it now live under `to`.
  void Renamed(const std::string& from, const std::string& to);
  // Takes out `rel` and everything below it: their descriptors.
  std::vector<int> TakeUnder(const std::string& rel);
  // Takes out every watch: their descriptors.
  std::vector<int> TakeAll();
  bool Watching(const std::string& rel) const;
  std::size_t Count() const;

 private:
  mutable std::mutex mu_;
  std::map<int, std::string> watches_;
};

// Whether `path` is `dir` or lies below it (relative paths; "" holds all).
bool IsAtOrBelow(const std::string& path, const std::string& dir);

}  // namespace internal::watcher
