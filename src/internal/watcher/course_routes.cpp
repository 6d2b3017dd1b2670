/*
 * Turns a recording's description file into a course with media rows and hands it to the save
 * option. Ingest drops oversized files, then picks a route by the end of the name:
 * IngestCourseFile decodes and saves on its own, while MetaCourse only builds the course and
 * leaves the space lookup and the save to Ingest. Both routes fill their rows through AddMedias,
 * steered by a MediaRules value. Whether a retry makes sense is told by the IngestOutcome, since
 * the Status is ok after several kinds of failure.
 */
#include "internal/watcher/course_routes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <set>

#include "framework/metrics/metrics.h"
#include "framework/utils/json/value_text.h"
#include "framework/utils/log/log.h"
#include "internal/watcher/description.h"
#include "tools/snowflake.h"

namespace internal::watcher {

namespace {
// Courses stored from description files, and those the store refused.
void CountIngest(bool ok) {
  // The statics register the family and its two series once, on the first call; later calls only
  // increment.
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

// Undoes SplitPath for the first count parts; a count above the size takes them all. The empty
// first part of an absolute path brings its leading "/" back.
std::string Join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Empty parts are kept: "/ftp/rec/a.json" gives "", "ftp", "rec" and "a.json", and an empty path
// gives one empty part.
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
  return path.size() >= kSuffix.size() && path.substr(path.size() - kSuffix.size()) == kSuffix;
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

// How the two description files differ in their channels' media rows.
struct MediaRules {
  std::string folder_prefix;  // the folder's path with its "/"
  framework::errors::Result<TimePoint> (*parse_time)(std::string_view);
  bool stop_at_bad_time;  // meta file: one bad time stores nothing
  bool covers;            // meta file: "previewImageName" gives the cover
};

// One media row per readable sub-file, channel by channel: `Duration` the
// longest channel's total, `MediaDuration` the sum of all. Answers the
// earliest start among the rows (none without rows).
Result<std::optional<TimePoint>> AddMedias(model::Course& course, const std::vector<protocol::File>& files,
                                           const MediaRules& rules) {
  std::optional<TimePoint> earliest;
  for (const auto& file : files) {
    std::string cover;
    if (rules.covers && !file.PreviewImageName.empty()) {
      // The name is appended to the folder's path, so one with a "/" could point outside the
      // folder. A bad name costs only the cover; the channel's rows are still made.
      if (IsPlainFileName(file.PreviewImageName))
        cover = rules.folder_prefix + file.PreviewImageName;
      else
        log::Warnf("skip preview image with invalid name: {:?}", file.PreviewImageName);
    }
    std::int64_t channel = 0;
    for (const auto& sub : file.SubFileList) {
      auto at = rules.parse_time(sub.StartTime);
      if (!at) {
        log::Errorf("parse media time error:{}", at.error());
        // Rows added before the bad time are still in the course, so the caller must drop it on
        // failure, as MetaCourse does.
        if (rules.stop_at_bad_time) return Fail(Error::WithPrefix("parse media time error: ", at.error()));
        continue;
      }
      // This check comes after the time check, so under stop_at_bad_time a bad time fails the
      // whole file even when the name would have been skipped.
      if (!IsPlainFileName(sub.Name)) {
        log::Warnf("skip sub file with invalid name: {:?}", sub.Name);
        continue;
      }
      course.Medias.push_back(NewMedia(course.SN, file.ChannelName, rules.folder_prefix + sub.Name, sub, *at, cover));
      course.MediasCount++;
      channel += sub.Duration;
      earliest = earliest ? std::min(*earliest, *at) : *at;
    }
    // Skipped sub-files count in neither total. Channels of 10 + 20 and of 25 give a Duration of
    // 30 and a MediaDuration of 55.
    course.Duration = std::max(course.Duration, channel);
    course.MediaDuration += channel;
  }
  return earliest;
}

}  // namespace

Error InvalidFileName(const std::vector<std::string>& parts) {
  const std::string text = fmt::format("invalid file name: [{}]", fmt::join(parts, " "));
  log::Warnf("{}", text);
  return Error(text);
}

// The tree is held by reference and must outlive this object.
CourseRoutes::CourseRoutes(Options options, const Tree& tree) : options_(std::move(options)), tree_(tree) {}

// Failures of the meta route return an ok Status, with kFailed and the reason in the outcome. Only
// read and decode errors of the course file route also fail the Status, so a caller that wants to
// retry has to pass an outcome.
Status CourseRoutes::Ingest(const std::string& rel, IngestOutcome* outcome) {
  IngestOutcome ignored;
  IngestOutcome& out = outcome ? *outcome : ignored;
  // Returns that set no kind rely on this reset to kNothing, also when the caller reuses an
  // outcome from an earlier ingest.
  out = {};
  log::Debugf("create file: {}", tree_.Full(rel));
  // A file of exactly 4194304 bytes still passes. When the size cannot be read the ingest goes on,
  // and the read itself decides.
  if (auto size = tree_.Size(rel); size && static_cast<std::uint64_t>(*size) > kMaxDescriptionSize) {
    log::Warnf("description file too large: {} ({} bytes, at most {})", tree_.Full(rel), *size, kMaxDescriptionSize);
    return {};
  }
  if (IsCourseFile(rel)) return IngestCourseFile(rel, &out);

  auto made = MetaCourse(rel);
  if (!made) {
    log::Warnf("parse file error:{}", made.error());
    out = {IngestOutcome::Kind::kFailed, made.error().Text()};
    return {};
  }
  auto& [record_sn, course] = *made;
  auto space = options_.space(course.DeviceID);
  if (space) {
    course.SpaceName = *space;
  } else {
    // A failed lookup does not hold the course back; it is saved with an empty SpaceName.
    course.SpaceName.clear();
    log::Errorf("get space error:{}", space.error());
  }
  auto saved = options_.save(record_sn, course);
  // Only answers of the save are counted; files that fail to read or parse never reach this
  // counter.
  CountIngest(saved.has_value());
  if (!saved) {
    log::Errorf("save course error:{}", saved.error());
    out = {IngestOutcome::Kind::kFailed, saved.error().Text()};
    return {};
  }
  out.kind = IngestOutcome::Kind::kStored;
  return {};
}

Result<protocol::WatcherFileMetaFile> CourseRoutes::ReadMetaFile(const std::string& rel) {
  // The limit is given again because the file may have grown since Ingest asked for its size.
  auto text = tree_.ReadRegular(rel, kMaxDescriptionSize);
  if (!text) {
    log::Errorf("read file error:{}", text.error());
    return Fail(text.error());
  }
  auto meta = protocol::DecodeMetaFile(*text);
  if (!meta) {
    log::Errorf("unmarshal json error:{}", meta.error());
    return Fail(meta.error());
  }
  log::Debugf("new metaFile: {}", framework::json::ValueText(*meta, framework::json::TextForm::kKeyed));
  // Modes are changed before the course is built, so they stay changed even if a later step fails
  // and the file is ingested again.
  if (auto st = MakeMediaReadable(ParentOf(rel), *meta); !st) return Fail(st.error());
  return std::move(*meta);
}

Status CourseRoutes::MakeMediaReadable(const std::string& folder, const protocol::WatcherFileMetaFile& meta) const {
  // Uploads may arrive unreadable for the web server. Only the files the
  // description names, in its own folder: never the FTP root's own files
  // (a description file in the root names nothing of a recording's).
  if (folder.empty()) return {};
  // The set makes one chmod per file, however often the description names it.
  std::set<std::string> names;
  for (const auto& file : meta.FileList) {
    if (IsPlainFileName(file.PreviewImageName)) names.insert(file.PreviewImageName);
    for (const auto& sub : file.SubFileList) {
      if (IsPlainFileName(sub.Name)) names.insert(sub.Name);
    }
  }
  if (names.empty()) return {};
  auto dir = tree_.OpenDir(folder);
  // A folder that cannot be opened fails the ingest, whereas a single file whose mode cannot be
  // changed only gives a warning below.
  if (!dir) {
    log::Errorf("read dir error:{}", dir.error());
    return Fail(dir.error());
  }
  for (const auto& name : names) {
    if (auto st = dir->ChmodRegular(name, 0644); !st) log::Warnf("chmod error:{}", st.error());
  }
  return {};
}

Result<std::pair<std::string, model::Course>> CourseRoutes::MetaCourse(const std::string& rel) {
  // The stored paths are full ones; the folder's fields come from its name.
  const std::vector<std::string> parts = SplitPath(tree_.Full(rel));
  // The folder name is read from the second last part, so the path needs one. "/a.json" splits
  // into two parts and is refused; "/ftp/rec/a.json" has four and yields "rec".
  if (parts.size() < 3) return Fail(InvalidFileName(parts));
  auto meta = ReadMetaFile(rel);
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
  const MediaRules rules{Join(parts, parts.size() - 1) + "/", parseFileTime, true, true};
  // Only a failure matters here: the start comes from CreationTime, so the earliest row time is
  // not used.
  if (auto added = AddMedias(course, meta->FileList, rules); !added) return Fail(added.error());
  return std::pair{folder.record_sn, std::move(course)};
}

Status CourseRoutes::IngestCourseFile(const std::string& rel, IngestOutcome* outcome) {
  // This route can be called without Ingest, so it handles a null outcome and resets it by itself.
  IngestOutcome ignored;
  IngestOutcome& out = outcome ? *outcome : ignored;
  out = {};
  const std::string path = tree_.Full(rel);
  auto text = tree_.ReadRegular(rel, kMaxDescriptionSize);
  if (!text) {
    log::Errorf("{}{}", path, text.error());
    out = {IngestOutcome::Kind::kFailed, text.error().Text()};
    return Fail(text.error());
  }
  log::Infof("read file [{}]: {}", path, *text);
  auto info = protocol::DecodeInfoFile(*text);
  if (!info) {
    log::Errorf("unmarshal info.json error:{}", info.error());
    out = {IngestOutcome::Kind::kFailed, info.error().Text()};
    return Fail(info.error());
  }
  // The outcome stays kNothing, because reading the same content again would not bring a name.
  if (info->Info.Course.empty()) {
    log::Warnf("no course info");
    return {};
  }
  model::Course course;
  // Each ingest draws a new SN, so a retry of the same file differs in it, while the RecordSN
  // given to save comes from the file and stays the same.
  course.SN = tools::SnowflakeCode();
  course.Name = info->Info.Course;
  course.TeacherName = info->Info.Teacher;
  course.TeacherSN = info->Info.TeacherSn;
  course.RecordSN = info->Info.CourseSn;
  course.SpaceName = info->Info.ClassName;
  course.Classroom = info->Info.ClassName;
  course.JSONPath = path;
  // The folder's path with its "/": the name's last nine characters go.
  const MediaRules rules{path.substr(0, path.size() - 9), parseInfoFileTime, false, false};
  const TimePoint now = options_.now();
  // Bad times skip their rows here, so the loop cannot fail.
  auto earliest = AddMedias(course, info->FileList, rules);
  // The first test is for a failed result, the second for a course without rows, which starts now.
  // min keeps a start out of the future: at 10:00, rows from 09:15 and 09:50 give 09:15, and a
  // lone row from 11:00 gives 10:00.
  course.StartedAt = earliest && *earliest ? std::min(now, **earliest) : now;
  auto saved = options_.save(course.RecordSN, course);
  CountIngest(saved.has_value());
  log::Infof("SaveCourse:{}", framework::json::ValueText(course));
  if (!saved) {
    log::Errorf("save course error:{}", saved.error());
    // A refused save is reported through the outcome alone, unlike the read and decode errors
    // above.
    out = {IngestOutcome::Kind::kFailed, saved.error().Text()};
    return {};
  }
  out.kind = IngestOutcome::Kind::kStored;
  return {};
}

}  // namespace internal::watcher
