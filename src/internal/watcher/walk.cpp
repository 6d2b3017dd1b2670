// The walk of the tree: every folder joins the watch, and the description
// files met on the way are collected.
#include <fmt/format.h>

#include "framework/utils/log/log.h"
#include "internal/watcher/dispatcher.h"

namespace internal::watcher {

namespace log = framework::log::plain;
using framework::errors::Fail;

Status Dispatcher::Watch(const std::string& rel) {
  Result<int> wd = Fail("");
  if (options_.max_watches > 0 && table_.Count() >= options_.max_watches && !table_.Watching(rel)) {
    wd = std::unexpected(framework::errors::Error(
        fmt::format("watch {}: the watcher's bound of {} watches is reached", tree_.Full(rel), options_.max_watches),
        std::string(kWatchLimit)));
  } else {
    wd = tree_.AddWatch(fd_, rel, WatchMask(rel.empty()));
  }
  if (!wd) {
    if (wd.error().Is(kWatchLimit) && !limit_said_.exchange(true)) {
      log::Warnf(
          "file watcher: {}; folders past the limit are not watched, the rescan every {} s finds their "
          "recordings",
          wd.error(), std::chrono::duration_cast<std::chrono::seconds>(options_.rescan).count());
    }
    return Fail(wd.error());
  }
  table_.Add(*wd, rel);
  if (rel.empty()) RememberRoot();
  return {};
}

void Dispatcher::RememberRoot() {
  auto id = tree_.RootIdentity();
  std::lock_guard lock(root_mu_);
  if (id) root_id_ = *id;
}

Status Dispatcher::AddDirs(const std::string& rel, std::vector<std::string>* files) {
  if (auto st = Watch(rel); !st) {
    if (rel.empty() || !st.error().Is(kWatchLimit)) {
      log::Errorf("add dir error:{}", st.error());
      return st;
    }
  }
  return Walk(rel, files);
}

Status Dispatcher::Walk(const std::string& rel, std::vector<std::string>* files) {
  auto dir = tree_.OpenDir(rel);
  auto entries = dir ? dir->Entries() : Result<std::vector<DirEntry>>(Fail(dir.error()));
  if (!entries) {
    log::Errorf("{}", entries.error());
    return Fail(entries.error());
  }
  for (const auto& e : *entries) {
    const std::string sub = JoinRel(rel, e.name);
    if (e.kind == EntryKind::Regular && files && IsDescriptionFile(sub)) files->push_back(sub);
    if (e.kind != EntryKind::Directory) continue;
    if (auto st = Watch(sub); !st) {
      // One folder that cannot be watched must not cost its siblings theirs.
      // Past the watch limit it is still walked: the rescan finds what
      // arrives there.
      if (!st.error().Is(kWatchLimit)) {
        log::Errorf("add dir: {} error: {}", tree_.Full(sub), st.error());
        continue;
      }
    }
    (void)Walk(sub, files);
  }
  return {};
}

void Dispatcher::FirstWalk() {
  pool_.Post([self = shared_from_this()] { self->Walked(); });
}

void Dispatcher::Walked() {
  std::vector<std::string> files;
  if (auto st = AddDirs("", &files); !st) {
    log::Errorf("add dirs error: {}", st.error());
    // A root not there yet (a mount still to come) is tried again as a
    // lost one is.
    RaisedFlag lost(root_lost_);
    pool_.PostAfter(options_.root_retry,
                    [self = shared_from_this(), next = options_.root_retry * 2] { self->RetryRoot(next); });
    lost.Keep();
    return;
  }
  CatchUp(files);
  if (!rescans_queued_.exchange(true)) QueueRescan();
}

}  // namespace internal::watcher
