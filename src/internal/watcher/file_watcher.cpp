#include "internal/watcher/file_watcher.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "framework/metrics/metrics.h"
#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"
#include "internal/helper/helper.h"
#include "internal/util/ftp_path.h"
#include "internal/watcher/course_routes.h"
#include "internal/watcher/fs.h"

namespace internal::watcher {

namespace log = framework::log::plain;
using framework::errors::Fail;

namespace {

// Entries created in or moved into a watched directory, and entries moved away.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM;
// Below the root: directories only, never through a link.
constexpr std::uint32_t kBelowRootMask = kWatchMask | IN_ONLYDIR | IN_DONT_FOLLOW;
// Directory moves whose two halves are remembered at most.
constexpr std::size_t kMaxPendingMoves = 256;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool IsDescriptionFile(std::string_view path) { return path.size() > 4 && EndsWith(path, ".json"); }

std::string NormalRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string OpText(std::uint32_t mask) {
  std::vector<std::string> ops;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops.emplace_back("CREATE");
  if (mask & IN_MOVED_FROM) ops.emplace_back("RENAME");
  return fmt::format("{}", fmt::join(ops, "|"));
}

}  // namespace

struct FileWatcher::State : std::enable_shared_from_this<FileWatcher::State> {
  explicit State(Options o) : options(o), routes(std::move(o)) {}

  Options options;
  std::string root;
  CourseRoutes routes;
  int fd = -1;
  int wake[2] = {-1, -1};

  mutable std::mutex mu;                            // the watch table and the moves
  std::map<int, std::string> watches;               // descriptor -> directory path
  std::map<std::uint32_t, std::string> moved_from;  // cookie -> old path of a directory
  std::mutex pending_mu;
  std::set<std::string> pending;     // description files being handled
  std::atomic<bool> looping{false};  // the event loop runs

  Status AddWatch(const std::string& dir) {
    const std::uint32_t mask = dir == root ? kWatchMask : kBelowRootMask;
    const int wd = ::inotify_add_watch(fd, dir.c_str(), mask);
    if (wd < 0) return Fail(framework::tools::ErrnoText(errno));
    std::lock_guard lock(mu);
    watches[wd] = dir;
    return {};
  }

  std::optional<std::string> PathOf(int wd) const {
    std::lock_guard lock(mu);
    auto it = watches.find(wd);
    if (it == watches.end()) return std::nullopt;
    return it->second;
  }

  // A directory moved inside the tree: its watch, and those below it, keep
  // their descriptors and take the new path.
  void Renamed(const std::string& from, const std::string& to) {
    std::lock_guard lock(mu);
    for (auto& [wd, path] : watches) {
      if (path == from)
        path = to;
      else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/')
        path.replace(0, from.size(), to);
    }
  }

  bool Watching(const std::string& dir) const {
    std::lock_guard lock(mu);
    return std::any_of(watches.begin(), watches.end(), [&](const auto& w) { return w.second == dir; });
  }

  Status addDirs(const std::string& dir) {
    if (auto st = AddWatch(dir); !st) {
      log::Errorf("add dir error:{}", st.error());
      return st;
    }
    auto entries = ListDir(dir);
    if (!entries) {
      log::Errorf("{}", entries.error());
      return Fail(entries.error());
    }
    for (const auto& e : *entries) {
      if (e.kind != EntryKind::Directory) continue;
      const std::string sub = dir + "/" + e.name;
      if (auto st = AddWatch(sub); !st) {
        log::Errorf("add dir: {} error: {}", sub, st.error());
        return st;
      }
      (void)addDirs(sub);
    }
    return {};
  }

  // The description file once at a time: a folder's first listing and the
  // events of its watch may both name a file.
  void HandleFile(const std::string& path) {
    {
      std::lock_guard lock(pending_mu);
      if (!pending.insert(path).second) return;
    }
    if (auto st = routes.onCreate(path); !st) log::Errorf("on create error:{}", st.error());
    std::lock_guard lock(pending_mu);
    pending.erase(path);
  }

  void HandlePath(const std::string& path, bool created) {
    auto kind = LKind(path);
    if (!kind) {
      log::Warnf("file watcher: stat error:{}", kind.error());
      return;
    }
    if (*kind == EntryKind::Directory) {
      (void)addDirs(path);
      // A folder created here may have received files before its watch
      // existed; they are handled once. Folders moved in bring old files,
      // which are left alone.
      if (!created) return;
      auto entries = ListDir(path);
      if (!entries) return;
      for (const auto& e : *entries) {
        const std::string file = path + "/" + e.name;
        if (e.kind == EntryKind::Regular && IsDescriptionFile(file)) SpawnFile(file);
      }
      return;
    }
    if (*kind == EntryKind::Regular && IsDescriptionFile(path)) HandleFile(path);
  }

  void SpawnFile(const std::string& path) {
    auto st = options.spawn([self = shared_from_this(), path] { self->HandleFile(path); });
    if (!st) log::Errorf("file watcher: start thread error:{}", st.error());
  }

  // The event loop: until Close wakes it or the watch fails.
  void Loop() {
    looping = true;
    struct Ended {
      std::atomic<bool>& looping;
      ~Ended() { looping = false; }
    } ended{looping};
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::Errorf("error:{}", framework::tools::ErrnoText(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        log::Errorf("error:{}", framework::tools::ErrnoText(errno));
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        Event(*ev, ev->len > 0 ? std::string(ev->name) : std::string());
      }
    }
  }

  void Event(const inotify_event& ev, const std::string& name) {
    if (ev.mask & IN_Q_OVERFLOW) {
      log::Errorf("error:{}", "queue or buffer overflow");
      return;
    }
    if (ev.mask & IN_IGNORED) {
      std::lock_guard lock(mu);
      watches.erase(ev.wd);
      return;
    }
    auto dir = PathOf(ev.wd);
    if (!dir || name.empty()) return;
    const std::string path = *dir + "/" + name;
    if ((ev.mask & IN_ISDIR) && (ev.mask & IN_MOVED_FROM)) {
      std::lock_guard lock(mu);
      if (moved_from.size() >= kMaxPendingMoves) moved_from.erase(moved_from.begin());
      moved_from[ev.cookie] = path;
    }
    if ((ev.mask & IN_ISDIR) && (ev.mask & IN_MOVED_TO)) {
      std::optional<std::string> from;
      {
        std::lock_guard lock(mu);
        if (auto it = moved_from.find(ev.cookie); it != moved_from.end()) {
          from = it->second;
          moved_from.erase(it);
        }
      }
      if (from) Renamed(*from, path);
    }
    log::Debugf("file watcher: event: {{Name:{} Op:{}}}", path, OpText(ev.mask));
    if (ev.mask & (IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM)) {
      const bool created = (ev.mask & IN_CREATE) != 0;
      static auto& events = framework::metrics::Counters("stelvo_watcher_events_total", "File-tree events, by kind");
      events.Add({{"kind", created ? "create" : ((ev.mask & IN_MOVED_TO) ? "moved_to" : "moved_from")}}).Increment();
      auto self = shared_from_this();
      auto st = options.spawn([self, path, created] { self->HandlePath(path, created); });
      if (!st) log::Errorf("file watcher: start thread error:{}", st.error());
    }
  }

  // The descriptors live as long as any thread that may still use them.
  ~State() {
    for (int f : {fd, wake[0], wake[1]})
      if (f >= 0) ::close(f);
  }
};

FileWatcher::FileWatcher(const std::shared_ptr<helper::Helper>& helper, Options options) {
  if (!options.save) {
    options.save = [helper](const std::string& record_sn, model::Course& course) {
      return helper->Store().SaveCourse(record_sn, course);
    };
  }
  if (!options.space) {
    options.space = [helper](const std::string& device_id) -> Result<std::string> {
      return helper->GetSpaceByDeviceID(tools::request::Context::Background(), device_id);
    };
  }
  if (!options.now) options.now = [] { return std::chrono::system_clock::now(); };
  if (!options.spawn) options.spawn = framework::middleware::StartDetached;
  options.root = NormalRoot(options.root);
  st_ = std::make_shared<State>(options);
  st_->root = options.root;
}

FileWatcher::~FileWatcher() { (void)Close(); }

bool FileWatcher::Init() {
  st_->fd = ::inotify_init1(IN_CLOEXEC);
  if (st_->fd < 0 || ::pipe2(st_->wake, O_CLOEXEC) != 0)
    log::Panicf("new watcher error: {}", framework::tools::ErrnoText(errno));
  if (st_->root.empty()) {
    st_->root = NormalRoot(util::FtpPathParser().Path());
    st_->routes.SetRoot(st_->root);
  }
  auto st = st_->options.spawn([s = st_] {
    if (auto r = s->addDirs(s->root); !r) log::Errorf("add dirs error: {}", r.error());
  });
  if (!st) log::Errorf("add dirs error: {}", st.error());
  return true;
}

void FileWatcher::Run() {
  if (st_->fd < 0 || loop_.joinable()) return;
  loop_ = std::thread([s = st_] { s->Loop(); });
}

bool FileWatcher::Alive() { return st_->looping; }

Status FileWatcher::Close() {
  if (st_->wake[1] >= 0) {
    const char byte = 1;
    (void)!::write(st_->wake[1], &byte, 1);
  }
  if (loop_.joinable()) {
    if (loop_.get_id() == std::this_thread::get_id())
      loop_.detach();
    else
      loop_.join();
  }
  return {};
}

Status FileWatcher::addDirs(const std::string& dir) { return st_->addDirs(dir); }
Status FileWatcher::onCreate(const std::string& path) { return st_->routes.onCreate(path); }
Status FileWatcher::onInfoFileCreated(const std::string& path) { return st_->routes.onInfoFileCreated(path); }
Result<std::pair<std::string, model::Course>> FileWatcher::path2Course(const std::vector<std::string>& parts) {
  return st_->routes.path2Course(parts);
}
Result<protocol::WatcherFileMetaFile> FileWatcher::parseMetaFile(const std::vector<std::string>& parts) {
  return st_->routes.parseMetaFile(parts);
}
bool FileWatcher::Watching(const std::string& dir) const { return st_->Watching(dir); }
const std::string& FileWatcher::Root() const { return st_->root; }

void Initialize(const framework::app::RegisterFunc& reg, const std::shared_ptr<helper::Helper>& helper) {
  reg(kServiceID, std::make_shared<FileWatcher>(helper));
}

}  // namespace internal::watcher
