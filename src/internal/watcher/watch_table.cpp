/*
 * Keeps a map from inotify watch descriptors to paths below the root, with one mutex taken by each
 * member and paths handed out as copies. No inotify call is made here: TakeUnder and TakeAll only
 * drop entries and return their descriptors for the caller to act on.
 */
#include "internal/watcher/watch_table.h"

#include <algorithm>

namespace internal::watcher {

bool IsAtOrBelow(const std::string& path, const std::string& dir) {
  if (dir.empty() || path == dir) return true;
  // The '/' test keeps siblings apart: "dev/rec10" begins with "dev/rec1", but index 8 holds '0',
  // so it is not below it.
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

void WatchTable::Add(int wd, const std::string& rel) {
  std::lock_guard lock(mu_);
  // Overwrites on purpose: inotify returns the same descriptor for a directory already watched.
  watches_[wd] = rel;
}

std::optional<std::string> WatchTable::PathOf(int wd) const {
  std::lock_guard lock(mu_);
  auto it = watches_.find(wd);
  if (it == watches_.end()) return std::nullopt;
  return it->second;
}

void WatchTable::Forget(int wd) {
  std::lock_guard lock(mu_);
  watches_.erase(wd);
}

void WatchTable::Renamed(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  for (auto& [wd, path] : watches_)
    if (IsAtOrBelow(path, from)) path.replace(0, from.size(), to);
}

std::vector<int> WatchTable::TakeUnder(const std::string& rel) {
  std::lock_guard lock(mu_);
  std::vector<int> out;
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (IsAtOrBelow(it->second, rel)) {
      out.push_back(it->first);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<int> WatchTable::TakeAll() { return TakeUnder(""); }

bool WatchTable::Watching(const std::string& rel) const {
  std::lock_guard lock(mu_);
  return std::any_of(watches_.begin(), watches_.end(), [&](const auto& w) { return w.second == rel; });
}

std::size_t WatchTable::Count() const {
  std::lock_guard lock(mu_);
  return watches_.size();
}

}  // namespace internal::watcher
