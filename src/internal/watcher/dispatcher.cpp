#include "internal/watcher/dispatcher.h"

#include <fmt/format.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <shared_mutex>

#include "framework/metrics/metrics.h"
#include "framework/utils/log/log.h"
#include "internal/watcher/tree.h"

namespace internal::watcher {

namespace log = framework::log::plain;
using framework::errors::Fail;

namespace {
// Tries of one description file before it waits for a change of size.
constexpr int kMostTries = 8;
constexpr std::chrono::milliseconds kLongestRetry = std::chrono::hours(1);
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
// Lowers a flag when it goes, unless told to keep it raised.
class ScopedFlagDrop {
 public:
  explicit ScopedFlagDrop(std::atomic<bool>& flag) : flag_(flag) {}
  ~ScopedFlagDrop() {
    if (!kept_) flag_ = false;
  }
  ScopedFlagDrop(const ScopedFlagDrop&) = delete;
  ScopedFlagDrop& operator=(const ScopedFlagDrop&) = delete;
  void Keep() { kept_ = true; }

 private:
  std::atomic<bool>& flag_;
  bool kept_ = false;
};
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
    root_lost_ = true;
    pool_.PostAfter(options_.root_retry,
                    [self = shared_from_this(), next = options_.root_retry * 2] { self->RetryRoot(next); });
    return;
  }
  CatchUp(files);
  if (!rescans_queued_.exchange(true)) QueueRescan();
}

void Dispatcher::QueueRescan() {
  if (fd_ < 0 || options_.rescan.count() <= 0) return;
  pool_.PostTimer(options_.rescan, [self = shared_from_this()] { self->Rescan(); });
}

void Dispatcher::Rescan() {
  // The next one comes however this one ends.
  struct Next {
    Dispatcher& d;
    ~Next() {
      try {
        d.QueueRescan();
      } catch (const std::exception& e) {
        log::Errorf("file watcher: queue the next rescan: {}", e.what());
      }
    }
  } next{*this};
  if (root_lost_) return;  // the root's retry walks and catches up
  std::optional<std::pair<std::uint64_t, std::uint64_t>> watched;
  {
    std::lock_guard lock(root_mu_);
    watched = root_id_;
  }
  auto now_id = tree_.RootIdentity();
  if (!now_id || (watched && *watched != *now_id)) {
    // Mounted over, unmounted or swapped: no event says so.
    log::Warnf("file watcher: the root {} is another folder now", tree_.Root());
    LoseRoot();
    return;
  }
  std::vector<std::pair<std::string, std::string>> moves;
  {
    std::lock_guard lock(moves_mu_);
    moves.swap(unmoved_);
  }
  for (const auto& [from, to] : moves) Move(from, to);
  Rewalk();
}

void Dispatcher::Handle(const FsEvent& ev) {
  static auto& events = framework::metrics::Counters("stelvo_watcher_events_total", "File-tree events, by kind");
  events.Add({{"kind", EventKind(ev.op)}}).Increment();
  auto self = shared_from_this();
  switch (ev.op) {
    case FsEvent::Op::Created:
    case FsEvent::Op::MovedIn:
    case FsEvent::Op::MovedAway:
      pool_.Post([self, rel = ev.rel, created = ev.op == FsEvent::Op::Created, from = ev.from] {
        self->HandlePath(rel, created, from);
      });
      return;
    case FsEvent::Op::Overflow:
      pool_.Post([self] { self->Rewalk(); });
      return;
    case FsEvent::Op::RootLost:
      LoseRoot();
      return;
  }
}

void Dispatcher::LoseRoot() {
  if (root_lost_.exchange(true)) return;
  // Until the retry is queued a throw must not leave the flag up, or no
  // later loss would be acted on.
  ScopedFlagDrop drop(root_lost_);
  // Watches below a root that moved or went would name the wrong folders.
  for (int wd : table_.TakeAll()) ::inotify_rm_watch(fd_, wd);
  pool_.Post([self = shared_from_this(), delay = options_.root_retry] { self->RetryRoot(delay); });
  drop.Keep();
  log::Errorf("file watcher: watch of the root {} lost, adding it again", tree_.Root());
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
  if (!rescans_queued_.exchange(true)) QueueRescan();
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
  // A walk that throws must not leave the flag up: every later overflow
  // would only ask it to run again, and nothing would.
  struct Ended {
    Dispatcher& d;
    bool done = false;
    ~Ended() {
      if (done) return;
      std::lock_guard lock(d.rewalk_mu_);
      d.rewalking_ = false;
      d.rewalk_again_ = false;
    }
  } ended{*this};
  while (true) {
    std::vector<std::string> files;
    if (auto st = AddDirs("", &files); !st) log::Errorf("add dirs error: {}", st.error());
    CatchUp(files);
    std::lock_guard lock(rewalk_mu_);
    if (!rewalk_again_) {
      rewalking_ = false;
      ended.done = true;
      return;
    }
    rewalk_again_ = false;
  }
}

void Dispatcher::HandlePath(const std::string& rel, bool created, const std::string& from) {
  auto kind = tree_.Kind(rel);
  if (!kind) {
    log::Warnf("file watcher: stat error:{}", kind.error());
    return;
  }
  if (*kind == EntryKind::Directory) {
    // A folder renamed inside the tree takes its courses' paths along
    // first, so its description files are known under the new name.
    if (!from.empty()) Move(tree_.Full(from), tree_.Full(rel));
    // A folder created here may have received folders and files before its
    // watch existed; one moved in brings its recordings. Each is ingested
    // once: those of a moved folder only when the catalogue lacks them.
    std::vector<std::string> files;
    (void)AddDirs(rel, &files);
    for (const auto& f : files) Track(f, !created);
    return;
  }
  if (*kind == EntryKind::Regular && IsDescriptionFile(rel)) Track(rel, false);
}

void Dispatcher::Move(const std::string& from, const std::string& to) {
  std::unique_lock moving(move_mu_);
  if (auto st = options_.moved(from, to); !st) {
    log::Errorf("file watcher: move course paths from {} to {} error:{}", from, to, st.error());
    std::lock_guard lock(moves_mu_);
    unmoved_.emplace_back(from, to);
  }
}

void Dispatcher::Track(const std::string& rel, bool catch_up) {
  {
    std::lock_guard lock(pending_mu_);
    if (!pending_.insert(rel).second) return;
  }
  PendingHold hold(*this, rel);
  log::Debugf("file watcher: waiting for {} to settle", tree_.Full(rel));
  pool_.PostAfter(options_.settle,
                  [self = shared_from_this(), rel, catch_up] { self->Check(rel, catch_up, false, 0); });
  hold.HandedOn();
}

// One size reading of the size-stable wait: two readings one step apart
// that agree end it.
void Dispatcher::Check(const std::string& rel, bool catch_up, bool second, std::int64_t first_size) {
  // The path stays pending only while a next step holds it.
  PendingHold hold(*this, rel);
  auto size = tree_.Size(rel);
  if (!size) {
    log::Infof("stat file{} error: {}", second ? 2 : 1, size.error());
    log::Errorf("on create error:{}", size.error());
    std::lock_guard lock(failed_mu_);
    failed_.erase(rel);  // gone: nothing to try again
    return;
  }
  auto self = shared_from_this();
  if (!second) {
    pool_.PostAfter(options_.settle, [self, rel, catch_up, s = *size] { self->Check(rel, catch_up, true, s); });
    hold.HandedOn();
    return;
  }
  if (*size != first_size) {
    pool_.PostAfter(options_.settle, [self, rel, catch_up] { self->Check(rel, catch_up, false, 0); });
    hold.HandedOn();
    return;
  }
  hold.HandedOn();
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
  IngestOutcome outcome;
  {
    // A folder rename waits for the ingests under way, so it moves what
    // they store too.
    std::shared_lock moving(move_mu_);
    if (auto st = routes_.Ingest(rel, &outcome); !st) log::Errorf("on create error:{}", st.error());
  }
  if (outcome.kind == IngestOutcome::Kind::kFailed) {
    Failed(rel, outcome.why);
    return;
  }
  if (outcome.kind == IngestOutcome::Kind::kNothing) {
    // Nothing to store by its content (no course name, too large): the
    // rescans leave it alone until it changes.
    auto size = tree_.Size(rel);
    std::lock_guard lock(failed_mu_);
    failed_[rel] = {"nothing to store", size ? *size : -1, kMostTries + 1, {}};
    return;
  }
  std::lock_guard lock(failed_mu_);
  failed_.erase(rel);
}

void Dispatcher::Failed(const std::string& rel, const std::string& why) {
  auto size = tree_.Size(rel);
  std::chrono::milliseconds delay = options_.retry;
  int tries = 0;
  {
    std::lock_guard lock(failed_mu_);
    auto& p = failed_[rel];
    const std::int64_t now_size = size ? *size : -1;
    if (p.last_size != now_size) p.tries = 0;  // another content: its tries start again
    p.why = why;
    p.last_size = now_size;
    tries = ++p.tries;
    for (int i = 1; i < tries && delay < kLongestRetry; ++i) delay *= 2;
    delay = std::min(delay, kLongestRetry);
    p.next = std::chrono::steady_clock::now() + delay;
  }
  if (tries > kMostTries) {
    log::Warnf("file watcher: {} not stored after {} tries ({}); tried again once it changes", tree_.Full(rel),
               kMostTries, why);
    return;
  }
  log::Infof("file watcher: {} is tried again in {} ms ({})", tree_.Full(rel), delay.count(), why);
  pool_.PostTimer(delay, [self = shared_from_this(), rel] { self->Track(rel, true); });
}

bool Dispatcher::Waiting(const std::string& rel) {
  std::lock_guard lock(failed_mu_);
  auto it = failed_.find(rel);
  if (it == failed_.end()) return false;
  if (it->second.tries > kMostTries) {
    auto size = tree_.Size(rel);
    return size && *size == it->second.last_size;
  }
  return std::chrono::steady_clock::now() < it->second.next;
}

void Dispatcher::Release(const std::string& rel) {
  std::lock_guard lock(pending_mu_);
  pending_.erase(rel);
}

void Dispatcher::CatchUp(const std::vector<std::string>& files) {
  // In batches: the catalogue is asked about the files found, never read
  // whole.
  constexpr std::size_t kBatch = 1000;
  std::size_t missing = 0;
  for (std::size_t at = 0; at < files.size(); at += kBatch) {
    const auto end = std::min(files.size(), at + kBatch);
    std::vector<std::string> full;
    full.reserve(end - at);
    for (std::size_t i = at; i < end; ++i) full.push_back(tree_.Full(files[i]));
    auto known = options_.known_among(full);
    if (!known) {
      // Tried again by the next rescan; each file's own check stays.
      log::Errorf("file watcher: catch-up read error:{}", known.error());
      known = std::set<std::string>{};
    }
    for (std::size_t i = at; i < end; ++i) {
      if (known->contains(full[i - at]) || Waiting(files[i])) continue;
      ++missing;
      Track(files[i], true);
    }
  }
  log::Infof("file watcher: catch-up: {} description files, {} not in the catalogue", files.size(), missing);
}

}  // namespace internal::watcher
