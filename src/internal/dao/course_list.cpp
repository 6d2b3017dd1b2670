// The course list: the filter's plan (course_filter.h) picks one of the
// functions below; each answers a page without media, which RecordList
// then attaches.
#include <fmt/format.h>

#include "framework/utils/log/log.h"
#include "internal/dao/course_filter.h"
#include "internal/dao/dao.h"
#include "internal/dao/like_pattern.h"
#include "internal/dao/matched_page.h"
#include "internal/dao/name_key_query.h"
#include "internal/dao/page_query.h"
#include "internal/dao/rows.h"
#include "tools/db/engine.h"
#include "tools/db/hinted_indexes.h"

namespace internal::dao {

using framework::errors::Error;
using framework::errors::Fail;
using tools::db::Value;

namespace {
// The ids of the courses a list's condition ("WHERE ...") matches.
constexpr std::string_view kMatchedCourseIDs = "SELECT id FROM courses ";
// The same over a scan of the table (MariaDB; see kTextScan).
const std::string kMatchedCourseIDsByScan =
    fmt::format("SELECT id FROM courses IGNORE INDEX ({}, {}) ", tools::db::kCoursesStateLive.name,
                tools::db::kCoursesStateStarted.name);
// A page of courses found by their ids.
const std::string kListedCoursesByIDs =
    fmt::format("SELECT {} FROM courses WHERE id IN (?) AND deleted_at IS NULL ORDER BY id DESC", rows::kCourseColumns);
// The live courses of a state, kept in step by the database's triggers
// (also read beside each row of a page, so one value each).
constexpr std::string_view kKeptCourseCount = "SELECT COALESCE(SUM(n), 0) AS n FROM course_counts WHERE state = ?";
constexpr std::string_view kKeptTeacherCourseCount =
    "SELECT COALESCE(SUM(n), 0) AS n FROM course_counts WHERE teacher_sn = ? AND state = ?";
// With a text or dates the rows are counted over the index that fits the
// conditions ("WHERE ..." follows).
constexpr std::string_view kCountListedCourses = "SELECT COUNT(*) AS n FROM courses ";

ListPage<model::Course> NoCourses(std::int64_t total = 0) { return {{}, total}; }
}  // namespace

Result<ListPage<model::Course>> Dao::RecordList(const protocol::RecordListRequest& req, bool show_all,
                                                std::int64_t user_id, const std::string& user_sn) {
  auto filter = CourseFilterOf(req, show_all, user_sn);
  if (!filter) return Fail(Error::WithPrefix("parse time failed, err:", filter.error()));
  Result<ListPage<model::Course>> listed = NoCourses();
  switch (ChooseCoursePlan(*filter, db_->dialect().Type())) {
    case CoursePlan::kNothing:
      return NoCourses();
    case CoursePlan::kKeptCount:
      listed = KeptCountCourses(*filter);
      break;
    case CoursePlan::kOwnName:
      listed = OwnNameCourses(*filter);
      break;
    case CoursePlan::kTextMatches:
      listed = TextMatchCourses(*filter, kMatchedCourseIDs);
      break;
    case CoursePlan::kTextScan:
      listed = TextMatchCourses(*filter, kMatchedCourseIDsByScan);
      break;
    case CoursePlan::kDates:
      listed = CountedCourses(*filter, CourseConditionsOf(*filter, true));
      break;
  }
  if (!listed) return Fail(listed.error());
  return WithMedias(std::move(*listed), user_id);
}

Result<ListPage<model::Course>> Dao::KeptCountCourses(const CourseFilter& f) {
  const auto conditions = CourseConditionsOf(f, true);
  auto listed = KeptCountCoursePage(f, conditions);
  if (!listed) return Fail(listed.error());
  // What bypassed the triggers (a TRUNCATE on MariaDB) shows where a short
  // page and the kept count disagree; the counters are rebuilt then.
  if (!KeptCountFits(listed->total, f.page, listed->rows.size())) {
    framework::log::plain::Warnf("course count {} does not fit its page: recounting the counters", listed->total);
    if (auto st = RecountCounters(); !st) return Fail(Error::WithPrefix("query record count failed, err:", st.error()));
    listed = KeptCountCoursePage(f, conditions);
  }
  return listed;
}

Result<ListPage<model::Course>> Dao::KeptCountCoursePage(const CourseFilter& f, const CourseConditions& c) {
  // The kept total is read beside each row of the page, in its statement.
  std::vector<Value> count_args;
  if (!f.show_all) count_args.emplace_back(f.user_sn);
  count_args.emplace_back(f.state);
  std::string_view count_sql = f.show_all ? kKeptCourseCount : kKeptTeacherCourseCount;
  std::vector<Value> page_args = count_args;
  page_args.insert(page_args.end(), c.args.begin(), c.args.end());
  auto found =
      db_->Query(PageQuery(db_->dialect(), "courses",
                           fmt::format("{}, ({}) AS list_total", rows::kCourseColumns, count_sql), c.where, f.page),
                 page_args);
  if (!found) return Fail(Error::WithPrefix("query record list failed, err:", found.error()));
  if (!found->empty()) {
    std::int64_t total = found->front().Int("list_total");
    return ListPage<model::Course>{rows::TakeCourses(*found), total};
  }
  // A page past the end: the total alone.
  auto count = db_->QueryRow(count_sql, count_args);
  if (!count) return Fail(Error::WithPrefix("query record count failed, err:", count.error()));
  return NoCourses(*count ? (**count).Int("n") : std::int64_t{0});
}

Result<ListPage<model::Course>> Dao::OwnNameCourses(const CourseFilter& f) {
  const auto others = CourseConditionsOf(f, false);
  const auto q =
      NameKeyQuery(db_->dialect(), rows::kCourseColumns, others.where, others.args, LikePattern(f.course_name), f.page);
  auto all = AllMatches(*db_, q.matches, q.args, options_.most_matched_ids);
  if (!all) return Fail(Error::WithPrefix("query record count failed, err:", all.error()));
  if (*all) return MatchedCourses(**all, f.page);
  // Too many to hold their ids: counted and paged apart.
  auto count = db_->QueryRow(q.count, q.args);
  if (!count) return Fail(Error::WithPrefix("query record count failed, err:", count.error()));
  auto found = db_->Query(q.page, q.args);
  if (!found) return Fail(Error::WithPrefix("query record list failed, err:", found.error()));
  return ListPage<model::Course>{rows::TakeCourses(*found), *count ? (**count).Int("n") : 0};
}

Result<ListPage<model::Course>> Dao::TextMatchCourses(const CourseFilter& f, std::string_view ids_of) {
  // A part of a text is matched on each candidate, which no index serves:
  // read the ids of every match once, for the total and the page. Over the
  // whole catalogue that reads every live row, for each page.
  const auto conditions = CourseConditionsOf(f, true);
  auto all = AllMatches(*db_, std::string(ids_of) + conditions.where, conditions.args, options_.most_matched_ids);
  if (!all) return Fail(Error::WithPrefix("query record count failed, err:", all.error()));
  if (*all) return MatchedCourses(**all, f.page);
  return CountedCourses(f, conditions);
}

Result<ListPage<model::Course>> Dao::MatchedCourses(const std::vector<std::int64_t>& all, const tools::db::Page& page) {
  auto matched = PageOf(all, page);
  if (matched.ids.empty()) return NoCourses(matched.total);
  auto found = db_->Query(kListedCoursesByIDs, {Value::In(matched.ids)});
  if (!found) return Fail(Error::WithPrefix("query record list failed, err:", found.error()));
  return ListPage<model::Course>{rows::TakeCourses(*found), matched.total};
}

Result<ListPage<model::Course>> Dao::CountedCourses(const CourseFilter& f, const CourseConditions& c) {
  auto count = db_->QueryRow(std::string(kCountListedCourses) + c.where, c.args);
  if (!count) return Fail(Error::WithPrefix("query record count failed, err:", count.error()));
  std::int64_t total = *count ? (**count).Int("n") : 0;
  // A page past the end holds nothing: no need to look.
  if (f.page.offset >= total) return NoCourses(total);
  auto found = db_->Query(PageQuery(db_->dialect(), "courses", rows::kCourseColumns, c.where, f.page,
                                    f.HasDates() ? RangeOrder(total) : PageOrder::kWalkIds),
                          c.args);
  if (!found) return Fail(Error::WithPrefix("query record list failed, err:", found.error()));
  return ListPage<model::Course>{rows::TakeCourses(*found), total};
}

}  // namespace internal::dao
