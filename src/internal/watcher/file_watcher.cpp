#include "internal/watcher/file_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "internal/helper/helper.h"
#include "internal/util/ftp_path.h"
#include "internal/watcher/description.h"
#include "internal/watcher/fs.h"
#include "tools/snowflake.h"

namespace internal::watcher {

namespace log = framework::log::plain;
using framework::errors::Error;
using framework::errors::Fail;

namespace {

// Entries created in or moved into a watched directory, and entries moved away.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM;
// Below the root: directories only, never through a link.
constexpr std::uint32_t kBelowRootMask = kWatchMask | IN_ONLYDIR | IN_DONT_FOLLOW;
// Directory moves whose two halves are remembered at most.
constexpr std::size_t kMaxPendingMoves = 256;

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = path.find('/', start);
    parts.push_back(path.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool IsDescriptionFile(std::string_view path) { return path.size() > 4 && EndsWith(path, ".json"); }
bool IsCourseFile(std::string_view path) { return path.size() > 8 && EndsWith(path, "info.json"); }

std::string NormalRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string CourseText(const model::Course& c) {
  framework::json::Json j = c;
  return framework::json::Dump(j, false);
}

std::string OpText(std::uint32_t mask) {
  std::vector<std::string> ops;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops.emplace_back("CREATE");
  if (mask & IN_MOVED_FROM) ops.emplace_back("RENAME");
  return fmt::format("{}", fmt::join(ops, "|"));
}

}  // namespace

struct FileWatcher::State : std::enable_shared_from_this<FileWatcher::State> {
  Options options;
  std::string root;
  int fd = -1;
  int wake[2] = {-1, -1};

  mutable std::mutex mu;  // the watch table and the moves
  std::map<int, std::string> watches;                 // descriptor -> directory path
  std::map<std::uint32_t, std::string> moved_from;   // cookie -> old path of a directory
  std::mutex pending_mu;
  std::set<std::string> pending;  // description files being handled

  Status AddWatch(const std::string& dir) {
    const std::uint32_t mask = dir == root ? kWatchMask : kBelowRootMask;
    const int wd = ::inotify_add_watch(fd, dir.c_str(), mask);
    if (wd < 0) return Fail(std::strerror(errno));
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
      if (path == from) path = to;
      else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/')
        path = to + path.substr(from.size());
    }
  }

  bool Watching(const std::string& dir) const {
    std::lock_guard lock(mu);
    return std::any_of(watches.begin(), watches.end(), [&](const auto& w) { return w.second == dir; });
  }

  bool InsideRoot(const std::string& dir) const {
    if (root.empty()) return false;
    if (root == "/") return !dir.empty() && dir.front() == '/';
    return dir == root || (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/');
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
    if (auto st = onCreate(path); !st) log::Errorf("on create error:{}", st.error());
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

  Status onCreate(const std::string& path) {
    while (true) {
      std::this_thread::sleep_for(options.settle);
      auto first = LSize(path);
      if (!first) {
        log::Infof("stat file1 error: {}", first.error());
        return Fail(first.error());
      }
      std::this_thread::sleep_for(options.settle);
      auto second = LSize(path);
      if (!second) {
        log::Infof("stat file2 error: {}", second.error());
        return Fail(second.error());
      }
      if (*first == *second) break;
    }
    log::Debugf("create file: {}", path);
    if (IsCourseFile(path)) return onInfoFileCreated(path);

    auto made = path2Course(SplitPath(path));
    if (!made) {
      log::Warnf("parse file error:{}", made.error());
      return {};
    }
    auto& [record_sn, course] = *made;
    auto space = options.space(course.DeviceID);
    if (space) {
      course.SpaceName = *space;
    } else {
      course.SpaceName.clear();
      log::Errorf("get space error:{}", space.error());
    }
    if (auto st = options.save(record_sn, course); !st) log::Errorf("save course error:{}", st.error());
    return {};
  }

  Result<protocol::WatcherFileMetaFile> parseMetaFile(const std::vector<std::string>& parts) {
    const std::string path = Join(parts, parts.size());
    auto text = ReadRegularFile(path);
    if (!text) {
      log::Errorf("read file error:{}", text.error());
      return Fail(text.error());
    }
    auto meta = protocol::DecodeMetaFile(*text);
    if (!meta) {
      log::Errorf("unmarshal json error:{}", meta.error());
      return Fail(meta.error());
    }
    // The folder that holds the recording folder.
    const std::string above = Join(parts, parts.size() >= 2 ? parts.size() - 2 : 0);
    auto entries = ListDir(above);
    if (!entries) {
      log::Errorf("read dir error:{}", entries.error());
      return Fail(entries.error());
    }
    log::Debugf("new metaFile: {}", protocol::Text(*meta));
    // Uploads may arrive unreadable for the web server; never outside the
    // tree (a file dropped into the root itself would reach the root's parent).
    if (InsideRoot(above)) {
      for (const auto& e : *entries) {
        if (e.kind != EntryKind::Regular) continue;
        if (auto st = ChmodRegular(above + "/" + e.name, 0644); !st) log::Warnf("chmod error:{}", st.error());
      }
    }
    return std::move(*meta);
  }

  Result<std::pair<std::string, model::Course>> path2Course(const std::vector<std::string>& parts) {
    if (parts.size() < 3) {
      const std::string text = fmt::format("invalid file name: [{}]", fmt::join(parts, " "));
      log::Warnf("{}", text);
      return Fail(text);
    }
    auto meta = parseMetaFile(parts);
    if (!meta) {
      log::Errorf("parse meta file error:{}", meta.error());
      return Fail(Error::WithPrefix("parse meta file error: ", meta.error()));
    }
    const FolderFields folder = parseFileDir(parts[parts.size() - 2]);
    auto started = parseFileTime(meta->CreationTime);
    if (!started) {
      log::Errorf("parse time error:{}", started.error());
      return Fail(Error::WithPrefix("parse time error: ", started.error()));
    }
    const std::string folder_path = Join(parts, parts.size() - 1);
    model::Course course;
    course.SN = tools::SnowflakeCode();
    course.Name = folder.name;
    course.Grade = folder.grade;
    course.TeacherName = folder.teacher_name;
    course.TeacherSN = folder.teacher_sn;
    course.DeviceID = folder.device_id;
    course.LiveID = meta->LiveID;
    course.JSONPath = Join(parts, parts.size());
    course.StartedAt = *started;
    for (const auto& file : meta->FileList) {
      std::string cover;
      if (!file.PreviewImageName.empty()) {
        if (IsPlainFileName(file.PreviewImageName)) cover = folder_path + "/" + file.PreviewImageName;
        else log::Warnf("skip preview image with invalid name: {:?}", file.PreviewImageName);
      }
      std::int64_t channel = 0;
      for (const auto& sub : file.SubFileList) {
        auto at = parseFileTime(sub.StartTime);
        if (!at) {
          log::Errorf("parse media time error:{}", at.error());
          return Fail(Error::WithPrefix("parse media time error: ", at.error()));
        }
        if (!IsPlainFileName(sub.Name)) {
          log::Warnf("skip sub file with invalid name: {:?}", sub.Name);
          continue;
        }
        course.Medias.push_back(NewMedia(course.SN, file.ChannelName, folder_path + "/" + sub.Name, sub, *at, cover));
        course.MediasCount++;
        channel += sub.Duration;
      }
      course.Duration = std::max(course.Duration, channel);
      course.MediaDuration += channel;
    }
    return std::pair{folder.record_sn, std::move(course)};
  }

  Status onInfoFileCreated(const std::string& path) {
    auto text = ReadRegularFile(path);
    if (!text) {
      log::Errorf("{}{}", path, text.error());
      return Fail(text.error());
    }
    log::Infof("read file [{}]: {}", path, *text);
    auto info = protocol::DecodeInfoFile(*text);
    if (!info) {
      log::Errorf("unmarshal info.json error:{}", info.error());
      return Fail(info.error());
    }
    if (info->Info.Course.empty()) {
      log::Warnf("no course info");
      return {};
    }
    model::Course course;
    course.SN = tools::SnowflakeCode();
    course.Name = info->Info.Course;
    course.TeacherName = info->Info.Teacher;
    course.TeacherSN = info->Info.TeacherSn;
    course.RecordSN = info->Info.CourseSn;
    course.SpaceName = info->Info.ClassName;
    course.Classroom = info->Info.ClassName;
    course.JSONPath = path;
    auto earliest = options.now();
    const std::string folder_prefix = path.substr(0, path.size() - 9);
    for (const auto& file : info->FileList) {
      std::int64_t channel = 0;
      for (const auto& sub : file.SubFileList) {
        auto at = parseInfoFileTime(sub.StartTime);
        if (!at) {
          log::Errorf("parse media time error:{}", at.error());
          continue;
        }
        if (!IsPlainFileName(sub.Name)) {
          log::Warnf("skip sub file with invalid name: {:?}", sub.Name);
          continue;
        }
        course.Medias.push_back(NewMedia(course.SN, file.ChannelName, folder_prefix + sub.Name, sub, *at, ""));
        course.MediasCount++;
        channel += sub.Duration;
        earliest = std::min(earliest, *at);
      }
      course.Duration = std::max(course.Duration, channel);
      course.MediaDuration += channel;
    }
    course.StartedAt = earliest;
    auto saved = options.save(course.RecordSN, course);
    log::Infof("SaveCourse:{}", CourseText(course));
    if (!saved) log::Errorf("save course error:{}", saved.error());
    return {};
  }

  static model::Media NewMedia(const std::string& course_sn, const std::string& channel, std::string path,
                               const protocol::SubFile& sub, TimePoint started, std::string cover) {
    model::Media m;
    m.CourseSN = course_sn;
    m.Channel = channel;
    m.Path = std::move(path);
    m.Size = sub.Size;
    m.Duration = sub.Duration;
    m.StartedAt = started;
    m.Cover = std::move(cover);
    m.Status = 1;
    return m;
  }

  // The event loop: until Close wakes it or the watch fails.
  void Loop() {
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::Errorf("error:{}", std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        log::Errorf("error:{}", std::strerror(errno));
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

FileWatcher::FileWatcher(std::shared_ptr<helper::Helper> helper, Options options) : st_(std::make_shared<State>()) {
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
  st_->root = NormalRoot(options.root);
  st_->options = std::move(options);
}

FileWatcher::~FileWatcher() { (void)Close(); }

bool FileWatcher::Init() {
  st_->fd = ::inotify_init1(IN_CLOEXEC);
  if (st_->fd < 0 || ::pipe2(st_->wake, O_CLOEXEC) != 0) log::Panicf("new watcher error: {}", std::strerror(errno));
  if (st_->root.empty()) st_->root = NormalRoot(util::FtpPathParser().Path());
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

Status FileWatcher::Close() {
  if (st_->wake[1] >= 0) {
    const char byte = 1;
    (void)!::write(st_->wake[1], &byte, 1);
  }
  if (loop_.joinable()) {
    if (loop_.get_id() == std::this_thread::get_id()) loop_.detach();
    else loop_.join();
  }
  return {};
}

Status FileWatcher::addDirs(const std::string& dir) { return st_->addDirs(dir); }
Status FileWatcher::onCreate(const std::string& path) { return st_->onCreate(path); }
Status FileWatcher::onInfoFileCreated(const std::string& path) { return st_->onInfoFileCreated(path); }
Result<std::pair<std::string, model::Course>> FileWatcher::path2Course(const std::vector<std::string>& parts) {
  return st_->path2Course(parts);
}
Result<protocol::WatcherFileMetaFile> FileWatcher::parseMetaFile(const std::vector<std::string>& parts) {
  return st_->parseMetaFile(parts);
}
bool FileWatcher::Watching(const std::string& dir) const { return st_->Watching(dir); }
const std::string& FileWatcher::Root() const { return st_->root; }

void Initialize(const framework::app::RegisterFunc& reg, std::shared_ptr<helper::Helper> helper) {
  reg(kServiceID, std::make_shared<FileWatcher>(std::move(helper)));
}

}  // namespace internal::watcher
