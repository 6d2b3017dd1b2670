// Recording registrations, courses and their media files. Soft delete is
// ours: every statement on these tables skips rows with deleted_at set.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/dao/folder_guard.h"
#include "internal/dao/media_preload.h"
#include "internal/dao/not_found.h"
#include "internal/dao/rows.h"
#include "internal/model/times.h"
#include "internal/util/ftp_path.h"
#include "tools/db/engine.h"

namespace internal::dao {

namespace fs = std::filesystem;
using framework::errors::Error;
using framework::errors::Fail;
using tools::db::Executor;
using tools::db::Value;

namespace {
constexpr std::string_view kInsertRecord =
    "INSERT INTO records (sn, teacher_sn, teacher_name, course_name, space_id, space_name, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kRegisterRecord =
    "INSERT INTO records (sn, course_name, teacher_name, teacher_sn, used_at, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kSelectRecordBySN =
    "SELECT id, sn, teacher_sn, teacher_name, course_name, space_id, space_name, used_at, created_at, updated_at, "
    "deleted_at FROM records WHERE sn = ? AND deleted_at IS NULL ORDER BY id LIMIT 1";
// Arguments: rows::InsertArgs of the record (then the id, to update).
constexpr std::string_view kInsertCourse = model::kInsertStatement<model::Course>;
constexpr std::string_view kUpdateCourse = model::kUpdateByIDStatement<model::Course>;
constexpr std::string_view kLiveCourseByID = "SELECT id FROM courses WHERE id = ? AND deleted_at IS NULL";
constexpr std::string_view kInsertMedia = model::kInsertStatement<model::Media>;
constexpr std::string_view kUpdateMedia = model::kUpdateByIDStatement<model::Media>;
constexpr std::string_view kLiveMediaByID = "SELECT id FROM medias WHERE id = ? AND deleted_at IS NULL";
constexpr std::string_view kCourseBySN = "WHERE sn = ? AND deleted_at IS NULL ORDER BY id LIMIT 1";
constexpr std::string_view kSetCourseState =
    "UPDATE courses SET state = ?, updated_at = ? WHERE sn = ? AND deleted_at IS NULL";
constexpr std::string_view kSetCoursesState =
    "UPDATE courses SET state = ?, updated_at = ? WHERE sn IN (?) AND deleted_at IS NULL";
constexpr std::string_view kRecycledCourses =
    "SELECT id, sn, json_path FROM courses WHERE state = 1 AND sn IN (?) AND deleted_at IS NULL ORDER BY id";
constexpr std::string_view kSoftDeleteMedias =
    "UPDATE medias SET deleted_at = ? WHERE course_sn IN (?) AND deleted_at IS NULL";
constexpr std::string_view kSoftDeleteCourses =
    "UPDATE courses SET deleted_at = ? WHERE sn IN (?) AND deleted_at IS NULL";
constexpr std::string_view kLiveCoursesInFolder =
    "SELECT json_path AS path, json_path FROM courses WHERE deleted_at IS NULL AND json_path LIKE ?";
constexpr std::string_view kLiveMediaInFolder =
    "SELECT m.path AS path, c.json_path AS json_path FROM medias m JOIN courses c ON c.sn = m.course_sn AND "
    "c.deleted_at IS NULL "
    "WHERE m.deleted_at IS NULL AND m.path LIKE ?";
constexpr std::string_view kMediaOfCourseByPath = "WHERE course_sn = ? AND path = ? AND deleted_at IS NULL ORDER BY id";
constexpr std::string_view kMediaListOfCourse = "WHERE course_sn = ? AND deleted_at IS NULL ORDER BY id";
// Columns that ModifyCourse may change.
const std::set<std::string, std::less<>> kModifiableCourseColumns = {"name", "teacher_name"};

std::string SelectCourses(std::string_view tail) {
  return fmt::format("SELECT {} FROM courses {}", rows::kCourseColumns, tail);
}
std::string SelectMedias(std::string_view tail) {
  return fmt::format("SELECT {} FROM medias {}", rows::kMediaColumns, tail);
}

}  // namespace

Result<std::string> Dao::CreateRecord(const std::string& teacher_sn, const std::string& teacher_name,
                                      const std::string& course_name, const std::string& space_name,
                                      std::int64_t space_id) {
  auto now = Now();
  model::Record r;
  r.BeforeCreate(now);
  auto id = db_->Insert(kInsertRecord, {r.SN, teacher_sn, teacher_name, course_name, space_id, space_name, now, now});
  if (!id) return Fail(Error::WithPrefix("create record failed, err:", id.error()));
  return r.SN;
}

Status Dao::LoadMedias(std::vector<model::Course>& courses, std::optional<std::int64_t> uploads_of, MediaRead read) {
  return PreloadMedias(*db_, courses, uploads_of, {read, options_.media_chunk});
}

Result<ListPage<model::Course>> Dao::WithMedias(ListPage<model::Course> page, std::int64_t user_id) {
  // A page holding most of the catalogue reads whole tables; others look
  // their rows up by key.
  auto read = ChooseMediaRead(*db_, page.rows.size());
  if (!read) return Fail(Error::WithPrefix("query record list failed, err:", read.error()));
  if (auto st = LoadMedias(page.rows, user_id, *read); !st) {
    return Fail(Error::WithPrefix("query record list failed, err:", st.error()));
  }
  return page;
}

Result<model::Course> Dao::Detail(const std::string& sn, std::optional<std::int64_t> uploads_of) {
  auto row = db_->QueryRow(SelectCourses(kCourseBySN), {sn});
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NotFound());
  std::vector<model::Course> one{rows::ToCourse(**row)};
  if (auto st = LoadMedias(one, uploads_of); !st) return Fail(st.error());
  return std::move(one.front());
}

Result<model::Course> Dao::RecordDetail(const std::string& sn) { return Detail(sn, std::nullopt); }

Result<model::Course> Dao::RecordDetailWithUpload(std::int64_t user_id, const std::string& sn) {
  return Detail(sn, user_id);
}

Status Dao::SaveCourse(const std::string& record_sn, model::Course& course) {
  auto now = Now();
  if (!record_sn.empty()) {
    std::string sql = std::string(kRegisterRecord) + " " + db_->dialect().Upsert({"sn"}, {"used_at", "updated_at"});
    auto id =
        db_->Insert(sql, {record_sn, course.Name, course.TeacherName, course.TeacherSN, course.StartedAt, now, now});
    if (!id) return Fail(id.error());
  }
  model::Course saved;
  auto st = db_->Transaction([&](Executor& tx) -> Status {
    // From the caller's value on every run: a run the server ended as a
    // deadlock victim leaves ids of rows it rolled back.
    saved = course;
    if (!record_sn.empty()) {
      auto row = tx.QueryRow(kSelectRecordBySN, {record_sn});
      if (!row) return Fail(row.error());
      saved.SpaceID = *row ? (**row).Int("space_id") : 0;
      saved.SpaceName = *row ? (**row).Text("space_name") : std::string();
    }
    if (saved.CreatedAt == model::Time{}) saved.CreatedAt = now;
    saved.UpdatedAt = now;
    // An id whose row was removed (or never was) is saved as a new row: the
    // removed row stays as it was.
    if (saved.ID != 0) {
      auto live = tx.QueryRow(kLiveCourseByID, {saved.ID});
      if (!live) return Fail(live.error());
      if (!*live) saved.ID = 0;
    }
    if (saved.ID == 0) {
      auto id = tx.Insert(kInsertCourse, rows::InsertArgs(saved));
      if (!id) return Fail(id.error());
      saved.ID = *id;
    } else {
      auto args = rows::InsertArgs(saved);
      args.emplace_back(saved.ID);
      if (auto n = tx.Exec(kUpdateCourse, args); !n) return Fail(n.error());
    }
    for (auto& m : saved.Medias) {
      if (m.CreatedAt == model::Time{}) m.CreatedAt = now;
      m.UpdatedAt = now;
      if (m.ID != 0) {
        auto live = tx.QueryRow(kLiveMediaByID, {m.ID});
        if (!live) return Fail(live.error());
        if (!*live) m.ID = 0;
      }
      if (m.ID == 0) {
        auto id = tx.Insert(kInsertMedia, rows::InsertArgs(m));
        if (!id) return Fail(id.error());
        m.ID = *id;
      } else {
        auto args = rows::InsertArgs(m);
        args.emplace_back(m.ID);
        if (auto n = tx.Exec(kUpdateMedia, args); !n) return Fail(n.error());
      }
    }
    return {};
  });
  if (!st) return st;
  course = std::move(saved);
  return {};
}

Status Dao::ModifyCourse(const std::string& sn, const std::map<std::string, std::string>& columns) {
  std::string sets;
  std::vector<Value> args;
  for (const auto& [column, value] : columns) {
    if (!kModifiableCourseColumns.contains(column)) return Fail("modify course: column not allowed: " + column);
    sets += column + " = ?, ";
    args.emplace_back(value);
  }
  args.emplace_back(Now());
  args.emplace_back(sn);
  auto n = db_->Exec("UPDATE courses SET " + sets + "updated_at = ? WHERE sn = ? AND deleted_at IS NULL", args);
  if (!n) return Fail(n.error());
  return {};
}

Status Dao::SetCourseState(const std::string& sn, int state) {
  auto n = db_->Exec(kSetCourseState, {state, Now(), sn});
  if (!n) return Fail(n.error());
  return {};
}

Status Dao::DeleteCourse(const std::string& sn) { return SetCourseState(sn, 1); }
Status Dao::BackCourse(const std::string& sn) { return SetCourseState(sn, 0); }

Status Dao::BatchAction(const std::vector<std::string>& sns, std::int32_t action) {
  if (sns.empty()) return {};
  if (action == 3) return BatchRemoveMedias(sns);
  if (action != 1 && action != 2) return {};
  int state = action == 1 ? 1 : 0;
  return db_->Transaction([&](Executor& tx) -> Status {
    auto n = tx.Exec(kSetCoursesState, {state, Now(), Value::In(sns)});
    if (!n) return Fail(n.error());
    return {};
  });
}

Result<std::string> Dao::FtpRoot() const {
  if (options_.ftp_root) return *options_.ftp_root;
  return util::FtpPathParser().Path();
}

Status Dao::BatchRemoveMedias(const std::vector<std::string>& sns) {
  if (sns.empty()) return {};
  auto recycled = db_->Query(kRecycledCourses, {Value::In(sns)});
  if (!recycled) return Fail(recycled.error());
  // Every folder is checked before anything changes, so a refused path
  // leaves both the rows and the disk as they were.
  std::vector<std::string> json_paths;
  for (const auto& r : *recycled) {
    std::string json_path = r.Text("json_path");
    if (json_path.empty()) continue;
    auto root = FtpRoot();
    if (!root) return Fail(root.error());
    auto folder = RecordingFolder(*root, json_path);
    if (!folder) return Fail(folder.error());
    json_paths.push_back(std::move(json_path));
  }
  auto now = Now();
  // Courses before their media, the order SaveCourse writes them in: taken
  // the other way round, a removal and a save each waited on what the other
  // held (on MariaDB the media's gap lock against the course rows).
  auto st = db_->Transaction([&](Executor& tx) -> Status {
    if (auto n = tx.Exec(kSoftDeleteCourses, {now, Value::In(sns)}); !n) return Fail(n.error());
    if (auto n = tx.Exec(kSoftDeleteMedias, {now, Value::In(sns)}); !n) return Fail(n.error());
    return {};
  });
  if (!st) return st;
  // Only now the files go: rows never point at removed folders.
  std::string failed;
  for (const auto& json_path : json_paths) {
    // These courses are deleted already: any live row left there is another course's.
    if (auto removed = RemoveRecordingFolderOf(json_path, std::nullopt); !removed) {
      failed += (failed.empty() ? "" : "; ") + removed.error().Text();
    }
  }
  if (!failed.empty()) return Fail("remove recording folder failed: " + failed);
  return {};
}

Status Dao::RemoveMedias(const std::string& sn) { return BatchRemoveMedias({sn}); }

Status Dao::RemoveDirByChild(const std::string& path) {
  if (path.empty()) return {};
  // The caller names the description file whose course goes: its own rows
  // do not keep the folder.
  return RemoveRecordingFolderOf(path, path);
}

Status Dao::RemoveRecordingFolderOf(const std::string& json_path, const std::optional<std::string>& leaving) {
  // Checked again right before the removal: the tree may have changed
  // since the caller's check.
  auto root = FtpRoot();
  if (!root) return Fail(root.error());
  auto folder = RecordingFolder(*root, json_path);
  if (!folder) return Fail(folder.error());
  auto shared = FolderHoldsLiveCourse(*folder, leaving);
  if (!shared) return Fail(shared.error());
  if (*shared) {
    framework::log::plain::Infof("kept folder {} of {}: a live course still uses it", folder->Path().string(),
                                 json_path);
    return {};
  }
  auto removed = RemoveRecordingFolder(*folder);
  if (!removed) return Fail(removed.error());
  if (*removed == FolderRemoval::kHoldsFolders) {
    framework::log::plain::Warnf("kept folder {} of {}: it holds folders, so it is no recording's own",
                                 folder->Path().string(), json_path);
  }
  return {};
}

Result<bool> Dao::FolderHoldsLiveCourse(const RecordingFolderPath& folder, const std::optional<std::string>& leaving) {
  // Candidates by the folder's name; the stored paths may name it through
  // another spelling of the root, so each is resolved and compared.
  std::string pattern = "%/";
  for (char c : folder.Name()) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += "/%";
  // A live course's description file or one of its media files there: a
  // twin course on the same description file (a re-upload) counts too.
  for (std::string_view sql : {kLiveCoursesInFolder, kLiveMediaInFolder}) {
    auto found = db_->Query(sql, {pattern});
    if (!found) return Fail(found.error());
    for (const auto& r : *found) {
      std::string other = r.Text("path");
      if (leaving && r.Text("json_path") == *leaving) continue;
      auto other_folder = RecordingFolder(folder.root.string(), other);
      if (other_folder && other_folder->Path() == folder.Path()) return true;
    }
  }
  return false;
}

Result<std::string> Dao::DownloadMedia(const std::string& sn, const std::string& path) {
  auto course = db_->QueryRow(SelectCourses(kCourseBySN), {sn});
  if (!course) return Fail(course.error());
  if (!*course) return Fail(NotFound());
  model::Course c = rows::ToCourse(**course);
  auto medias = db_->Query(SelectMedias(kMediaOfCourseByPath), {c.SN, path});
  if (!medias) return Fail(medias.error());
  // The database may compare without regard to case or trailing blanks;
  // the path must match exactly.
  const tools::db::Row* exact = nullptr;
  for (const auto& r : *medias) {
    if (r.Text("path") == path) {
      exact = &r;
      break;
    }
  }
  if (exact == nullptr) return Fail("media not found");
  model::Media m = rows::ToMedia(*exact);
  std::string when = model::LocalDateTime(m.StartedAt);
  when[10] = 'T';
  std::string name;
  for (const std::string* part : {&c.Grade, &c.Name, &c.TeacherName, &m.Channel, &when}) {
    if (part->empty()) continue;
    if (!name.empty()) name += "_";
    name += *part;
  }
  return name;
}

Result<std::vector<model::Media>> Dao::MediaList(const protocol::RecordIDRequest& req) {
  auto found = db_->Query(SelectMedias(kMediaListOfCourse), {req.RecordID});
  if (!found) return Fail(Error::WithPrefix("query media list failed, err:", found.error()));
  std::vector<model::Media> list;
  for (const auto& r : *found) list.push_back(rows::ToMedia(r));
  return list;
}

}  // namespace internal::dao
