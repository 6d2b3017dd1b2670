// Which description files the catalogue already holds, whatever became of
// their courses: a course the user removed must not come back.
#include "internal/dao/dao.h"
#include "tools/db/engine.h"

namespace internal::dao {

using framework::errors::Fail;

namespace {
constexpr std::string_view kCourseByJSONPath = "SELECT id FROM courses WHERE json_path = ? LIMIT 1";
constexpr std::string_view kAllCourseJSONPaths = "SELECT json_path FROM courses WHERE json_path IS NOT NULL";
}  // namespace

Result<bool> Dao::CourseJSONPathKnown(const std::string& json_path) {
  auto row = db_->QueryRow(kCourseByJSONPath, {json_path});
  if (!row) return Fail(row.error());
  return row->has_value();
}

Result<std::set<std::string>> Dao::CourseJSONPaths() {
  auto rows = db_->Query(kAllCourseJSONPaths);
  if (!rows) return Fail(rows.error());
  std::set<std::string> paths;
  for (const auto& r : *rows) paths.insert(r.Text("json_path"));
  return paths;
}

}  // namespace internal::dao
