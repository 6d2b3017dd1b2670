// Which description files the catalogue already holds, whatever became of
// their courses (a course the user removed must not come back), and the
// paths of courses whose recording folder was renamed. Paths are looked up
// by the MD5 the database keeps of each (indexed) and then compared byte
// for byte: the text column's collation may find "Rec" and "rec" equal.
#include <map>

#include "framework/tools/md5.h"
#include "internal/dao/dao.h"
#include "internal/dao/like_pattern.h"
#include "tools/db/engine.h"

namespace internal::dao {

using framework::errors::Fail;
using tools::db::Executor;
using tools::db::Value;

namespace {
constexpr std::string_view kCoursePathsByHash = "SELECT json_path FROM courses WHERE json_path_md5 IN (?)";
// Rows whose paths may lie below a folder (a LIKE prefix; checked exactly).
constexpr std::string_view kCoursesUnderFolder =
    "SELECT id, json_path FROM courses WHERE json_path LIKE ? ESCAPE '!' ORDER BY id";
constexpr std::string_view kMediasUnderFolder =
    "SELECT id, path, cover FROM medias WHERE path LIKE ? ESCAPE '!' OR cover LIKE ? ESCAPE '!' ORDER BY id";
constexpr std::string_view kSetCoursePath = "UPDATE courses SET json_path = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kSetMediaPaths = "UPDATE medias SET path = ?, cover = ?, updated_at = ? WHERE id = ?";

// Paths per lookup: one IN list of hashes.
constexpr std::size_t kPathsPerLookup = 1000;

// `path` with `from` (a folder and its "/") swapped for `to`; as it was
// when it does not start with `from`.
std::string Moved(const std::string& path, const std::string& from, const std::string& to) {
  if (!path.starts_with(from)) return path;
  return to + path.substr(from.size());
}
}  // namespace

Result<bool> Dao::CourseJSONPathKnown(const std::string& json_path) {
  auto known = KnownCourseJSONPaths({json_path});
  if (!known) return Fail(known.error());
  return known->contains(json_path);
}

Result<std::set<std::string>> Dao::KnownCourseJSONPaths(const std::vector<std::string>& paths) {
  std::set<std::string> known;
  for (std::size_t at = 0; at < paths.size(); at += kPathsPerLookup) {
    const auto end = std::min(paths.size(), at + kPathsPerLookup);
    std::map<std::string, const std::string*> by_hash;
    for (std::size_t i = at; i < end; ++i) by_hash.emplace(framework::tools::Md5(paths[i]), &paths[i]);
    std::vector<std::string> hashes;
    hashes.reserve(by_hash.size());
    for (const auto& [hash, path] : by_hash) hashes.push_back(hash);
    auto rows = db_->Query(kCoursePathsByHash, {Value::In(hashes)});
    if (!rows) return Fail(rows.error());
    for (const auto& r : *rows) {
      std::string stored = r.Text("json_path");
      auto asked = by_hash.find(framework::tools::Md5(stored));
      if (asked != by_hash.end() && *asked->second == stored) known.insert(std::move(stored));
    }
  }
  return known;
}

Status Dao::MoveCourseFolder(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty() || from == to) return {};
  const std::string old_prefix = from + "/";
  const std::string new_prefix = to + "/";
  const std::string pattern = LikePrefix(old_prefix);
  const auto now = Now();
  return db_->Transaction([&](Executor& tx) -> Status {
    // Removed courses too: the catch-up must know their files by the new path.
    auto courses = tx.Query(kCoursesUnderFolder, {pattern});
    if (!courses) return Fail(courses.error());
    for (const auto& r : *courses) {
      const std::string path = r.Text("json_path");
      if (!path.starts_with(old_prefix)) continue;
      if (auto n = tx.Exec(kSetCoursePath, {Moved(path, old_prefix, new_prefix), now, r.Int("id")}); !n) {
        return Fail(n.error());
      }
    }
    auto medias = tx.Query(kMediasUnderFolder, {pattern, pattern});
    if (!medias) return Fail(medias.error());
    for (const auto& r : *medias) {
      const std::string path = r.Text("path");
      const std::string cover = r.Text("cover");
      if (!path.starts_with(old_prefix) && !cover.starts_with(old_prefix)) continue;
      auto n = tx.Exec(kSetMediaPaths,
                       {Moved(path, old_prefix, new_prefix), Moved(cover, old_prefix, new_prefix), now, r.Int("id")});
      if (!n) return Fail(n.error());
    }
    return {};
  });
}

}  // namespace internal::dao
