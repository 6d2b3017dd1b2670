#include "internal/dao/course_filter.h"

#include <fmt/format.h>

#include <chrono>

#include "framework/tools/datetime.h"
#include "internal/dao/course_reach.h"
#include "internal/dao/like_pattern.h"

namespace internal::dao {

using framework::errors::Fail;
using tools::db::Value;

namespace {
// "YYYY-MM-DD" exactly; the instant at which that local date ends.
framework::errors::Result<model::Time> EndOfLocalDate(const std::string& text) {
  auto bad = [&](std::string_view why) {
    return Fail(fmt::format("parsing time \"{}\" as \"2006-01-02\": {}", text, why));
  };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad("cannot parse");
  int parts[3] = {0, 0, 0};
  size_t at[3][2] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (size_t k = at[i][0]; k < at[i][0] + at[i][1]; ++k) {
      if (text[k] < '0' || text[k] > '9') return bad("cannot parse");
      parts[i] = parts[i] * 10 + (text[k] - '0');
    }
  }
  std::chrono::year_month_day ymd{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                                  std::chrono::day{static_cast<unsigned>(parts[2])}};
  if (!ymd.ok()) return bad("day or month out of range");
  // Midnight that starts the next local day (the day after the month's last
  // rolls over into the next month, in the zone's offset on that date).
  auto t = framework::tools::LocalToUnix(parts[0], parts[1], parts[2] + 1);
  if (!t) return bad("out of range");
  // A far date ("9999-12-31") would overflow the clock and the columns:
  // the bound stops at the last second the clock holds.
  constexpr auto kLatest =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::time_point::max().time_since_epoch());
  if (*t > kLatest.count()) t = kLatest.count();
  return std::chrono::system_clock::from_time_t(*t);
}
}  // namespace

framework::errors::Result<CourseFilter> CourseFilterOf(const protocol::RecordListRequest& req, bool show_all,
                                                       const std::string& user_sn) {
  CourseFilter f;
  f.state = req.Del;
  f.course_name = req.CourseName;
  f.teacher_name = req.TeacherName;
  f.space_name = req.SpaceName;
  f.started_from = req.TimeStart;
  if (!req.TimeEnd.empty()) {
    auto end = EndOfLocalDate(req.TimeEnd);
    if (!end) return Fail(end.error());
    f.started_before = *end;
  }
  f.show_all = show_all;
  f.user_sn = user_sn;
  f.page = tools::db::PaginateWithZero(static_cast<std::int64_t>(req.Page), static_cast<std::int64_t>(req.Limit));
  return f;
}

CoursePlan ChooseCoursePlan(const CourseFilter& f, tools::db::EngineType engine) {
  if (f.ReachesNothing()) return CoursePlan::kNothing;
  if (!f.HasText()) return f.HasDates() ? CoursePlan::kDates : CoursePlan::kKeptCount;
  // The name index holds a teacher's names; another text or a date would
  // have to be checked on each row anyway.
  if (!f.show_all && !f.course_name.empty() && f.teacher_name.empty() && f.space_name.empty() && !f.HasDates()) {
    return CoursePlan::kOwnName;
  }
  if (f.show_all && !f.HasDates() && engine == tools::db::EngineType::MySql) return CoursePlan::kTextScan;
  return CoursePlan::kTextMatches;
}

CourseConditions CourseConditionsOf(const CourseFilter& f, bool with_name) {
  CourseConditions c{"WHERE deleted_at IS NULL AND state = ?", {f.state}};
  auto add = [&](std::string_view cond, Value v) {
    c.where += " AND ";
    c.where += cond;
    c.args.push_back(std::move(v));
  };
  if (!f.teacher_name.empty()) add("teacher_name LIKE ? ESCAPE '!'", LikePattern(f.teacher_name));
  if (!f.space_name.empty()) add("space_name LIKE ? ESCAPE '!'", LikePattern(f.space_name));
  if (!f.started_from.empty()) add("started_at >= ?", f.started_from);
  if (f.started_before) add("started_at < ?", *f.started_before);
  if (!f.show_all) {
    // Only the courses within the user's reach (course_reach.h).
    auto rule = CourseReachCondition(f.show_all, f.user_sn);
    c.where += " AND " + rule.sql;
    c.args.insert(c.args.end(), rule.args.begin(), rule.args.end());
  }
  if (with_name && !f.course_name.empty()) add("name LIKE ? ESCAPE '!'", LikePattern(f.course_name));
  return c;
}

}  // namespace internal::dao
