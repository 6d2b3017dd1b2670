// Which courses a file of the FTP tree belongs to, for the per-course check
// of the files served below /ftp/.
#include "internal/dao/dao.h"
#include "tools/db/engine.h"

namespace internal::dao {

using framework::errors::Error;
using framework::errors::Fail;

namespace {
constexpr std::string_view kCoursesOfMediaFile =
    "SELECT DISTINCT course_sn, path, cover FROM medias WHERE (path = ? OR cover = ?) AND deleted_at IS NULL";
}  // namespace

Result<std::vector<std::string>> Dao::CoursesOfMediaFile(const std::string& path) {
  auto found = db_->Query(kCoursesOfMediaFile, {path, path});
  if (!found) return Fail(Error::WithPrefix("query media owner failed, err:", found.error()));
  std::vector<std::string> out;
  // The database may compare without regard to case or trailing blanks;
  // the path must match exactly.
  for (const auto& r : *found) {
    if (r.Text("path") == path || r.Text("cover") == path) out.push_back(r.Text("course_sn"));
  }
  return out;
}

}  // namespace internal::dao
