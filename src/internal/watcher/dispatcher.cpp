#include "internal/watcher/dispatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "framework/metrics/metrics.h"
#include "framework/utils/log/log.h"

namespace internal::watcher {

namespace log = framework::log::plain;
using framework::errors::Fail;

namespace {
// The longest wait between two attempts to watch a lost root again.
constexpr std::chrono::milliseconds kMaxRootRetry{60'000};

// The label of an event in the watcher's event counter.
const char* EventKind(FsEvent::Op op) {
  switch (op) {
    case FsEvent::Op::Created:
      return "create";
    case FsEvent::Op::MovedIn:
      return "moved_to";
    case FsEvent::Op::MovedAway:
      return "moved_from";
    case FsEvent::Op::Overflow:
      return "overflow";
    case FsEvent::Op::RootLost:
      return "root_lost";
  }
  return "other";
}
}  // namespace

Dispatcher::Dispatcher(const Options& options, int inotify_fd)
    : options_(options),
      tree_(options.root, options.openat2),
      fd_(inotify_fd),
      routes_(options, tree_),
      pool_(options.workers, options.spawn) {}

// The last task holding the dispatcher is gone: nothing uses the watch.
Dispatcher::~Dispatcher() {
  if (fd_ >= 0) ::close(fd_);
}

Status Dispatcher::Start() { return pool_.Start(); }

void Dispatcher::Stop() { pool_.Stop(); }

Status Dispatcher::Watch(const std::string& rel) {
  auto wd = tree_.AddWatch(fd_, rel, WatchMask(rel.empty()));
  if (!wd) return Fail(wd.error());
  table_.Add(*wd, rel);
  return {};
}

Status Dispatcher::AddDirs(const std::string& rel, std::vector<std::string>* files) {
  if (auto st = Watch(rel); !st) {
    log::Errorf("add dir error:{}", st.error());
    return st;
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
      log::Errorf("add dir: {} error: {}", tree_.Full(sub), st.error());
      continue;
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
    root_lost_ = true;
    pool_.PostAfter(options_.root_retry,
                    [self = shared_from_this(), next = options_.root_retry * 2] { self->RetryRoot(next); });
    return;
  }
  CatchUp(files);
}

void Dispatcher::Handle(const FsEvent& ev) {
  static auto& events = framework::metrics::Counters("stelvo_watcher_events_total", "File-tree events, by kind");
  events.Add({{"kind", EventKind(ev.op)}}).Increment();
  auto self = shared_from_this();
  switch (ev.op) {
    case FsEvent::Op::Created:
    case FsEvent::Op::MovedIn:
    case FsEvent::Op::MovedAway:
      pool_.Post([self, rel = ev.rel, created = ev.op == FsEvent::Op::Created] { self->HandlePath(rel, created); });
      return;
    case FsEvent::Op::Overflow:
      pool_.Post([self] { self->Rewalk(); });
      return;
    case FsEvent::Op::RootLost:
      if (root_lost_.exchange(true)) return;
      log::Errorf("file watcher: watch of the root {} lost, adding it again", tree_.Root());
      // Watches below a root that moved or went would name the wrong folders.
      for (int wd : table_.TakeAll()) ::inotify_rm_watch(fd_, wd);
      pool_.Post([self, delay = options_.root_retry] { self->RetryRoot(delay); });
      return;
  }
}

void Dispatcher::RetryRoot(std::chrono::milliseconds delay) {
  std::vector<std::string> files;
  if (auto st = AddDirs("", &files); !st) {
    const auto next = std::min(delay * 2, kMaxRootRetry);
    log::Errorf("add dirs error: {}", st.error());
    pool_.PostAfter(delay, [self = shared_from_this(), next] { self->RetryRoot(next); });
    return;
  }
  root_lost_ = false;
  log::Infof("file watcher: watch of the root {} is back", tree_.Root());
  CatchUp(files);
}

void Dispatcher::Rewalk() {
  {
    std::lock_guard lock(rewalk_mu_);
    if (rewalking_) {
      rewalk_again_ = true;
      return;
    }
    rewalking_ = true;
  }
  while (true) {
    std::vector<std::string> files;
    if (auto st = AddDirs("", &files); !st) log::Errorf("add dirs error: {}", st.error());
    CatchUp(files);
    std::lock_guard lock(rewalk_mu_);
    if (!rewalk_again_) {
      rewalking_ = false;
      return;
    }
    rewalk_again_ = false;
  }
}

void Dispatcher::HandlePath(const std::string& rel, bool created) {
  auto kind = tree_.Kind(rel);
  if (!kind) {
    log::Warnf("file watcher: stat error:{}", kind.error());
    return;
  }
  if (*kind == EntryKind::Directory) {
    // A folder created here may have received folders and files before its
    // watch existed; they are ingested once. Folders moved in bring old
    // files, which are left alone.
    std::vector<std::string> files;
    (void)AddDirs(rel, created ? &files : nullptr);
    for (const auto& f : files) Track(f, false);
    return;
  }
  if (*kind == EntryKind::Regular && IsDescriptionFile(rel)) Track(rel, false);
}

void Dispatcher::Track(const std::string& rel, bool catch_up) {
  {
    std::lock_guard lock(pending_mu_);
    if (!pending_.insert(rel).second) return;
  }
  log::Debugf("file watcher: waiting for {} to settle", tree_.Full(rel));
  pool_.PostAfter(options_.settle,
                  [self = shared_from_this(), rel, catch_up] { self->Check(rel, catch_up, false, 0); });
}

// One size reading of the size-stable wait: two readings one step apart
// that agree end it.
void Dispatcher::Check(const std::string& rel, bool catch_up, bool second, std::int64_t first_size) {
  auto size = tree_.Size(rel);
  if (!size) {
    log::Infof("stat file{} error: {}", second ? 2 : 1, size.error());
    log::Errorf("on create error:{}", size.error());
    Release(rel);
    return;
  }
  auto self = shared_from_this();
  if (!second) {
    pool_.PostAfter(options_.settle, [self, rel, catch_up, s = *size] { self->Check(rel, catch_up, true, s); });
    return;
  }
  if (*size != first_size) {
    pool_.PostAfter(options_.settle, [self, rel, catch_up] { self->Check(rel, catch_up, false, 0); });
    return;
  }
  Ingest(rel, catch_up);
}

void Dispatcher::Ingest(const std::string& rel, bool catch_up) {
  struct Done {
    Dispatcher* d;
    const std::string& rel;
    ~Done() { d->Release(rel); }
  } done{this, rel};
  if (catch_up) {
    // Asked again now: a live event may have ingested it meanwhile.
    auto known = options_.known(tree_.Full(rel));
    if (!known) {
      log::Errorf("file watcher: catch-up check error:{}", known.error());
      return;
    }
    if (*known) return;
  }
  if (auto st = routes_.Ingest(rel); !st) log::Errorf("on create error:{}", st.error());
}

void Dispatcher::Release(const std::string& rel) {
  std::lock_guard lock(pending_mu_);
  pending_.erase(rel);
}

void Dispatcher::CatchUp(const std::vector<std::string>& files) {
  std::set<std::string> known;
  if (auto all = options_.known_paths(); all)
    known = std::move(*all);
  else
    log::Errorf("file watcher: catch-up read error:{}", all.error());
  std::size_t missing = 0;
  for (const auto& f : files) {
    if (known.contains(tree_.Full(f))) continue;
    ++missing;
    Track(f, true);
  }
  log::Infof("file watcher: catch-up: {} description files, {} not in the catalogue", files.size(), missing);
}

}  // namespace internal::watcher
