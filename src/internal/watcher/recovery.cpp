// Recovery from what no single event repairs: a lost event queue, a lost
// or swapped root, folder moves the catalogue did not follow, and what the
// periodic rescan finds. Each flag is taken by a guard (scoped_flags.h).
#include <sys/inotify.h>

#include <algorithm>

#include "framework/utils/log/log.h"
#include "internal/watcher/dispatcher.h"

namespace internal::watcher {

namespace log = framework::log::plain;

namespace {
// The longest wait between two attempts to watch a lost root again.
constexpr std::chrono::milliseconds kMaxRootRetry{60'000};
}  // namespace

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

void Dispatcher::LoseRoot() {
  // Until the retry is queued a throw must not leave the flag up, or no
  // later loss would be acted on.
  RaisedFlag lost(root_lost_);
  if (!lost.Raised()) return;
  // Watches below a root that moved or went would name the wrong folders.
  for (int wd : table_.TakeAll()) ::inotify_rm_watch(fd_, wd);
  pool_.Post([self = shared_from_this(), delay = options_.root_retry] { self->RetryRoot(delay); });
  lost.Keep();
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
  // A walk that throws gives the turn back: every later overflow would
  // otherwise only ask it to run again, and nothing would.
  auto turn = rewalk_.Enter();
  if (!turn) return;
  do {
    std::vector<std::string> files;
    if (auto st = AddDirs("", &files); !st) log::Errorf("add dirs error: {}", st.error());
    CatchUp(files);
  } while (turn->Again());
}

void Dispatcher::Move(const std::string& from, const std::string& to) {
  std::unique_lock moving(move_mu_);
  if (auto st = options_.moved(from, to); !st) {
    log::Errorf("file watcher: move course paths from {} to {} error:{}", from, to, st.error());
    std::lock_guard lock(moves_mu_);
    unmoved_.emplace_back(from, to);
  }
}

}  // namespace internal::watcher
