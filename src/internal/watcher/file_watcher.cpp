/*
 * Ties the service's life cycle to a dispatcher that does the actual work. The constructor fills
 * empty options from the helper, Init opens the watch and the wake pipe and starts the first walk,
 * Run starts the thread that reads events, and Close wakes that thread and stops the workers. Init
 * has to come before Run, which needs a dispatcher with a real descriptor. The operations that
 * take paths turn them into paths below the root and pass them to the dispatcher or its routes,
 * and they work without Init as well.
 */
#include "internal/watcher/file_watcher.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"
#include "internal/helper/helper.h"
#include "internal/util/ftp_path.h"
#include "internal/watcher/dispatcher.h"

namespace internal::watcher {

namespace log = framework::log::plain;

// Only members left empty are filled, so a caller can replace each dependency on its own. Without
// a helper the catalogue counts as holding nothing and a folder move succeeds without effect; the
// default save and space do need one.
FileWatcher::FileWatcher(const std::shared_ptr<helper::Helper>& helper, Options options)
    : options_(std::move(options)) {
  if (!options_.save) {
    options_.save = [helper](const std::string& record_sn, model::Course& course) {
      return helper->Store().SaveCourse(record_sn, course);
    };
  }
  if (!options_.space) {
    options_.space = [helper](const std::string& device_id) -> Result<std::string> {
      return helper->GetSpaceByDeviceID(tools::request::Context::Background(), device_id);
    };
  }
  if (!options_.known) {
    options_.known = [helper](const std::string& json_path) -> Result<bool> {
      if (!helper) return false;
      return helper->Store().CourseJSONPathKnown(json_path);
    };
  }
  if (!options_.known_among) {
    options_.known_among = [helper](const std::vector<std::string>& paths) -> Result<std::set<std::string>> {
      if (!helper) return std::set<std::string>{};
      return helper->Store().KnownCourseJSONPaths(paths);
    };
  }
  if (!options_.moved) {
    options_.moved = [helper](const std::string& from, const std::string& to) -> Status {
      if (!helper) return {};
      return helper->Store().MoveCourseFolder(from, to);
    };
  }
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
  if (!options_.spawn) options_.spawn = framework::middleware::StartDetached;
  // A configured root gets a dispatcher without a watch (-1), enough for the path operations
  // before Init, which later replaces it.
  if (!options_.root.empty()) dispatcher_ = std::make_shared<Dispatcher>(options_, -1);
}

FileWatcher::~FileWatcher() { (void)Close(); }

namespace {
// The kernel's bound on one user's watches, said once at start: past it
// folders are found by the rescan only.
void LogWatchLimit() {
  // Where this file is missing or holds no number, nothing is logged and the start goes on.
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  long long limit = 0;
  if (in >> limit) {
    log::Infof(
        "file watcher: the kernel allows {} watches per user (fs.inotify.max_user_watches); folders past "
        "them are found by the rescan",
        limit);
  }
}
}  // namespace

// The descriptor passes to the new dispatcher, which closes it in its destructor. The root must be
// settled before that, because the dispatcher builds its tree from it. A failed worker start is
// logged, and Init still returns true.
bool FileWatcher::Init() {
  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
    log::Panicf("new watcher error: {}", framework::tools::ErrnoText(errno));
  if (options_.root.empty()) options_.root = util::FtpPathParser().Path();
  LogWatchLimit();
  dispatcher_ = std::make_shared<Dispatcher>(options_, fd);
  if (auto st = dispatcher_->Start(); !st) log::Errorf("add dirs error: {}", st.error());
  dispatcher_->FirstWalk();
  return true;
}

void FileWatcher::Run() {
  // Does nothing before Init, as the descriptor is then -1 or there is no dispatcher, and nothing
  // on a second call while the thread is still joinable.
  if (!dispatcher_ || dispatcher_->fd() < 0 || loop_.joinable()) return;
  // Raised before the thread exists, so Alive() does not report a dead loop between Run's return
  // and the thread's first step.
  looping_->store(true);
  // The thread holds its own shares of the dispatcher and the flag and a copy of the pipe's read
  // end, so it does not touch this object.
  loop_ = std::thread([d = dispatcher_, wake = wake_[0], looping = looping_]() noexcept {
    // However the loop ends the flag falls, so the service manager's
    // watchdog sees it; a throw never ends the process from here.
    struct Lowered {
      std::atomic<bool>& flag;
      ~Lowered() { flag.store(false); }
    } lowered{*looping};
    framework::middleware::RunRecovering([&] {
      // A throw while one event is handled costs that event only.
      EventReader reader(d->fd(), wake, d->table(),
                         [d](const FsEvent& ev) { framework::middleware::RunRecovering([&] { d->Handle(ev); }); });
      reader.Loop();
    });
  });
}

bool FileWatcher::Alive() { return looping_->load(); }

// The byte makes the pipe readable, which ends the loop's poll. Called from another thread, it
// joins the reader before stopping the pool, so no event is posted to a stopped pool. Calling it
// again is harmless, as the pipe ends are then -1 and the thread is no longer joinable; the
// destructor relies on that after an explicit Close.
Status FileWatcher::Close() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
  if (loop_.joinable()) {
    if (loop_.get_id() == std::this_thread::get_id())
      loop_.detach();
    else
      loop_.join();
  }
  if (dispatcher_) dispatcher_->Stop();
  // The reader has ended, so the pipe has no user left.
  if (!loop_.joinable()) {
    for (int& f : wake_) {
      if (f >= 0) ::close(f);
      f = -1;
    }
  }
  return {};
}

namespace {
// Builds a dispatcher without a watch or started workers on first use, when neither the
// constructor nor Init has made one. The root found is written back to the options, so a later
// Init keeps the same one.
Dispatcher& Routed(std::shared_ptr<Dispatcher>& d, Options& options) {
  if (!d) {
    options.root = util::FtpPathParser().Path();
    d = std::make_shared<Dispatcher>(options, -1);
  }
  return *d;
}

// The one place where the full paths these operations take become the
// tree's relative ones.
Result<std::string> Below(const Dispatcher& d, const std::string& full) {
  auto rel = d.tree().Relative(full);
  if (!rel) return framework::errors::Fail(fmt::format("{}: not below the FTP root {}", full, d.tree().Root()));
  return *rel;
}

// The meta file the parts name, below the root; a read error when not.
Result<std::string> MetaFileBelow(const Dispatcher& d, const std::vector<std::string>& parts) {
  // The parts are joined with slashes: {"", "ftp", "x", "a.json"} gives "/ftp/x/a.json", the
  // leading empty part supplying the first slash.
  auto rel = Below(d, fmt::format("{}", fmt::join(parts, "/")));
  if (!rel) log::Errorf("read file error:{}", rel.error());
  return rel;
}
}  // namespace

// Passes no list for files, so description files found on the way are not ingested.
Status FileWatcher::addDirs(const std::string& dir) {
  auto& d = Routed(dispatcher_, options_);
  auto rel = Below(d, dir);
  if (!rel) return framework::errors::Fail(rel.error());
  return d.AddDirs(*rel);
}

// Blocks the calling thread for the whole wait and the ingest.
Status FileWatcher::onCreate(const std::string& path) {
  auto& d = Routed(dispatcher_, options_);
  auto rel = Below(d, path);
  if (!rel) return framework::errors::Fail(rel.error());
  return d.IngestWhenSettled(*rel);
}

// Skips the size-stable wait, so the file should be complete when this is called.
Status FileWatcher::onInfoFileCreated(const std::string& path) {
  auto& d = Routed(dispatcher_, options_);
  auto rel = Below(d, path);
  if (!rel) {
    log::Errorf("{}{}", path, rel.error());
    return framework::errors::Fail(rel.error());
  }
  return d.routes().IngestCourseFile(*rel);
}

Result<std::pair<std::string, model::Course>> FileWatcher::path2Course(const std::vector<std::string>& parts) {
  // Checked before a dispatcher is built or a path is resolved, so a short name fails without
  // touching the tree.
  if (parts.size() < 3) return framework::errors::Fail(InvalidFileName(parts));
  auto& d = Routed(dispatcher_, options_);
  auto rel = MetaFileBelow(d, parts);
  if (!rel) {
    log::Errorf("parse meta file error:{}", rel.error());
    return framework::errors::Fail(framework::errors::Error::WithPrefix("parse meta file error: ", rel.error()));
  }
  return d.routes().MetaCourse(*rel);
}

// Stops at the parsed file and builds no course from it; unlike path2Course, it returns the path
// error without a prefix.
Result<protocol::WatcherFileMetaFile> FileWatcher::parseMetaFile(const std::vector<std::string>& parts) {
  auto& d = Routed(dispatcher_, options_);
  auto rel = MetaFileBelow(d, parts);
  if (!rel) return framework::errors::Fail(rel.error());
  return d.routes().ReadMetaFile(*rel);
}
bool FileWatcher::Idle() const { return !dispatcher_ || dispatcher_->Idle(); }
bool FileWatcher::Watching(const std::string& dir) const {
  if (!dispatcher_) return false;
  auto rel = dispatcher_->tree().Relative(dir);
  // A path that is not below the root counts as not watched rather than as an error.
  return rel && dispatcher_->table().Watching(*rel);
}
const std::string& FileWatcher::Root() const {
  // Static, so the returned reference stays valid when there is no dispatcher.
  static const std::string kNone;
  return dispatcher_ ? dispatcher_->tree().Root() : kNone;
}

void Initialize(const framework::app::RegisterFunc& reg, const std::shared_ptr<helper::Helper>& helper) {
  // Default options carry no root, so this watcher has no dispatcher until Init or the first path
  // operation.
  reg(kServiceID, std::make_shared<FileWatcher>(helper));
}

}  // namespace internal::watcher
