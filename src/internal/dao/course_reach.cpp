// The course-reach rule and the checks built on it. Each check works on sets
// of serial numbers: a course named twice (two sub-files sharing a cover,
// a serial number repeated in a batch) counts once.
#include "internal/dao/course_reach.h"

#include <set>

#include "internal/dao/dao.h"
#include "tools/db/engine.h"

namespace internal::dao {

using framework::errors::Error;
using framework::errors::Fail;
using tools::db::Value;

namespace {
// Followed by the reach condition (or its negation).
constexpr std::string_view kLiveCoursesAmong = "SELECT DISTINCT sn FROM courses WHERE sn IN (?) AND deleted_at IS NULL";
constexpr std::string_view kOwnersOfMediaFile =
    "SELECT DISTINCT course_sn, path, cover FROM medias WHERE (path = ? OR cover = ?) AND deleted_at IS NULL";

std::vector<std::string> Sorted(const std::set<std::string>& sns) { return {sns.begin(), sns.end()}; }
}  // namespace

ReachCondition CourseReachCondition(bool show_all, const std::string& user_sn) {
  if (show_all) return {"1 = 1", {}};
  if (user_sn.empty()) return {"1 = 0", {}};
  return {"teacher_sn = ?", {Value(user_sn)}};
}

Result<std::set<std::string>> Dao::CoursesWithinReach(const std::set<std::string>& sns, bool show_all,
                                                      const std::string& user_sn) {
  std::set<std::string> within;
  auto rule = CourseReachCondition(show_all, user_sn);
  if (sns.empty() || rule.sql == "1 = 0") return within;
  std::vector<Value> args = {Value::In(Sorted(sns))};
  args.insert(args.end(), rule.args.begin(), rule.args.end());
  auto found = db_->Query(std::string(kLiveCoursesAmong) + " AND " + rule.sql, args);
  if (!found) return Fail(Error::WithPrefix("query course owners failed, err:", found.error()));
  for (const auto& r : *found) within.insert(r.Text("sn"));
  return within;
}

Result<std::vector<std::string>> Dao::CoursesOutsideReach(const std::vector<std::string>& sns, bool show_all,
                                                          const std::string& user_sn) {
  const std::set<std::string> asked(sns.begin(), sns.end());
  if (show_all || asked.empty()) return std::vector<std::string>{};
  // Owns no course: every one asked for is out of reach, stored or not.
  if (user_sn.empty()) return Sorted(asked);
  auto rule = CourseReachCondition(show_all, user_sn);
  std::vector<Value> args = {Value::In(Sorted(asked))};
  args.insert(args.end(), rule.args.begin(), rule.args.end());
  auto found = db_->Query(std::string(kLiveCoursesAmong) + " AND NOT (" + rule.sql + ") ORDER BY sn", args);
  if (!found) return Fail(Error::WithPrefix("query course owners failed, err:", found.error()));
  std::set<std::string> outside;
  for (const auto& r : *found) outside.insert(r.Text("sn"));
  return Sorted(outside);
}

Result<FileReach> Dao::MediaFileReach(const std::string& path, bool show_all, const std::string& user_sn) {
  auto found = db_->Query(kOwnersOfMediaFile, {path, path});
  if (!found) return Fail(Error::WithPrefix("query media owner failed, err:", found.error()));
  // The database may compare without regard to case or trailing blanks;
  // the path must match exactly.
  std::set<std::string> owners;
  for (const auto& r : *found) {
    if (r.Text("path") == path || r.Text("cover") == path) owners.insert(r.Text("course_sn"));
  }
  if (owners.empty()) return FileReach::kNoCourse;
  // Served when one live course holding the file is within reach; a file
  // whose rows name no live course is served to no one but those who see all.
  auto within = CoursesWithinReach(owners, show_all, user_sn);
  if (!within) return Fail(within.error());
  return within->empty() ? FileReach::kOutside : FileReach::kWithin;
}

}  // namespace internal::dao
