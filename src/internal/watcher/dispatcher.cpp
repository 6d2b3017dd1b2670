#include "internal/watcher/dispatcher.h"

#include <unistd.h>

#include <utility>

#include "framework/metrics/metrics.h"
#include "framework/utils/log/log.h"

namespace internal::watcher {

namespace log = framework::log::plain;

namespace {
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

Dispatcher::Dispatcher(const Options& options, int inotify_fd, std::shared_ptr<framework::tools::Clock> clock)
    : options_(options),
      clock_(std::move(clock)),
      tree_(options.root, options.openat2),
      fd_(inotify_fd),
      routes_(options, tree_),
      pool_(options.workers, options.spawn),
      queue_(options.retry, clock_) {}

// The last task holding the dispatcher is gone: nothing uses the watch.
Dispatcher::~Dispatcher() {
  if (fd_ >= 0) ::close(fd_);
}

Status Dispatcher::Start() { return pool_.Start(); }

void Dispatcher::Stop() { pool_.Stop(); }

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
    for (const auto& f : files) Track(f, created ? Origin::kEvent : Origin::kFound);
    return;
  }
  if (*kind == EntryKind::Regular && IsDescriptionFile(rel)) Track(rel, Origin::kEvent);
}

}  // namespace internal::watcher
