#include "internal/watcher/course_routes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <thread>

#include "framework/metrics/metrics.h"
#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "internal/watcher/description.h"
#include "internal/watcher/fs.h"
#include "tools/snowflake.h"

namespace internal::watcher {

namespace {
// Courses stored from description files, and those the store refused.
void CountIngest(bool ok) {
  static auto& family =
      framework::metrics::Counters("stelvo_courses_ingested_total", "Courses saved from description files, by outcome");
  static auto& saved = family.Add({{"outcome", "ok"}});
  static auto& failed = family.Add({{"outcome", "failed"}});
  (ok ? saved : failed).Increment();
}
}  // namespace

namespace log = framework::log::plain;
using framework::errors::Error;
using framework::errors::Fail;

namespace {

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

// Only the last nine characters count: "courseinfo.json" is a course file.
bool IsCourseFile(std::string_view path) {
  constexpr std::string_view kSuffix = "info.json";
  return path.size() > 8 && path.substr(path.size() - kSuffix.size()) == kSuffix;
}

std::string CourseText(const model::Course& c) {
  framework::json::Json j = c;
  return framework::json::Dump(j, false);
}

model::Media NewMedia(const std::string& course_sn, const std::string& channel, std::string path,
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

}  // namespace

CourseRoutes::CourseRoutes(Options options) : options_(std::move(options)), root_(options_.root) {}

bool CourseRoutes::InsideRoot(const std::string& dir) const {
  if (root_.empty()) return false;
  if (root_ == "/") return !dir.empty() && dir.front() == '/';
  return dir == root_ ||
         (dir.size() > root_.size() && dir.compare(0, root_.size(), root_) == 0 && dir[root_.size()] == '/');
}

Status CourseRoutes::onCreate(const std::string& path) {
  while (true) {
    std::this_thread::sleep_for(options_.settle);
    auto first = LSize(path);
    if (!first) {
      log::Infof("stat file1 error: {}", first.error());
      return Fail(first.error());
    }
    std::this_thread::sleep_for(options_.settle);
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
  auto space = options_.space(course.DeviceID);
  if (space) {
    course.SpaceName = *space;
  } else {
    course.SpaceName.clear();
    log::Errorf("get space error:{}", space.error());
  }
  auto saved = options_.save(record_sn, course);
  CountIngest(saved.has_value());
  if (!saved) log::Errorf("save course error:{}", saved.error());
  return {};
}

Result<protocol::WatcherFileMetaFile> CourseRoutes::parseMetaFile(const std::vector<std::string>& parts) {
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

Result<std::pair<std::string, model::Course>> CourseRoutes::path2Course(const std::vector<std::string>& parts) {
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
      if (IsPlainFileName(file.PreviewImageName))
        cover = folder_path + "/" + file.PreviewImageName;
      else
        log::Warnf("skip preview image with invalid name: {:?}", file.PreviewImageName);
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

Status CourseRoutes::onInfoFileCreated(const std::string& path) {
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
  auto earliest = options_.now();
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
  auto saved = options_.save(course.RecordSN, course);
  CountIngest(saved.has_value());
  log::Infof("SaveCourse:{}", CourseText(course));
  if (!saved) log::Errorf("save course error:{}", saved.error());
  return {};
}

}  // namespace internal::watcher
