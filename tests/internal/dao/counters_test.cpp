// The live-row counters against what bypasses their row triggers: a
// TRUNCATE (PostgreSQL follows it with statement triggers; on MariaDB the
// audit list and the plain course list notice and recount) and the
// operator's recount.
#include "fixture.h"
#include "framework/tools/datetime.h"

namespace {

using daotest::SqlDaoTest;
using framework::tools::LocalTime;
using internal::model::AuditLog;
using internal::model::Course;

class Counters : public SqlDaoTest {
 protected:
  void Log(int hour) {
    AuditLog e;
    e.Action = "登录";
    e.CreatedAt = LocalTime(2026, 3, 2, hour);
    ASSERT_TRUE(dao_->SaveLog(e));
  }
  void SaveCourse(const std::string& sn, const std::string& teacher) {
    Course c;
    c.SN = sn;
    c.Name = "Lesson " + sn;
    c.TeacherSN = teacher;
    ASSERT_TRUE(dao_->SaveCourse("", c));
  }
  std::int64_t CourseTotal(bool show_all, const std::string& teacher = "") {
    auto listed = dao_->RecordList({}, show_all, 0, teacher);
    EXPECT_TRUE(listed) << listed.error().Text();
    return listed ? listed->total : -1;
  }
};

TEST_P(Counters, TheAuditListAfterATruncateAnswersTheRowsItHolds) {
  for (int h = 8; h < 13; ++h) Log(h);
  ASSERT_TRUE(db_->Exec("TRUNCATE TABLE audit_logs"));
  Log(14);
  Log(15);

  auto listed = dao_->LogList({});
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_EQ(listed->rows.size(), 2u);
  EXPECT_EQ(listed->total, 2);
  auto count = dao_->LogCount();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2);
  // The per-day counters were set right too: a date range counts from them.
  internal::protocol::LogListRequest day;
  day.StartDate = "2026-03-01 00:00:00";
  day.EndDate = "2026-03-04 00:00:00";
  auto ranged = dao_->LogList(day);
  ASSERT_TRUE(ranged) << ranged.error().Text();
  EXPECT_EQ(ranged->total, 2);
}

TEST_P(Counters, ATruncatedCatalogueCountsRightAfterTheRecount) {
  SaveCourse("C1", "t1");
  SaveCourse("C2", "t1");
  SaveCourse("C3", "t2");
  ASSERT_TRUE(db_->Exec("TRUNCATE TABLE courses"));
  SaveCourse("C4", "t2");
  if (type_ == "postgres") {  // its TRUNCATE triggers follow at once
    EXPECT_EQ(CourseTotal(true), 1);
  }
  // What an operator runs after such work (README), here through the Dao.
  ASSERT_TRUE(dao_->RecountCounters());
  EXPECT_EQ(CourseTotal(true), 1);
  EXPECT_EQ(CourseTotal(false, "t1"), 0);
  EXPECT_EQ(CourseTotal(false, "t2"), 1);
  // The same statement by hand.
  ASSERT_TRUE(db_->Exec("TRUNCATE TABLE courses"));
  ASSERT_TRUE(db_->Exec("CALL recount_counters()"));
  EXPECT_EQ(CourseTotal(true), 0);
}

TEST_P(Counters, TheCourseListAfterATruncateAnswersTheRowsItHolds) {
  // No recount by hand: the list notices a total its page contradicts.
  struct Step {
    const char* what;
    std::vector<std::string> saved_after;  // by teacher t1
    std::int64_t total;
  };
  for (const Step& step : {Step{"emptied", {}, 0}, Step{"emptied and one saved", {"C9"}, 1},
                           Step{"emptied and two saved", {"C8", "C9"}, 2}}) {
    SCOPED_TRACE(step.what);
    for (const char* sn : {"C1", "C2", "C3"}) SaveCourse(sn, "t1");
    ASSERT_TRUE(db_->Exec("TRUNCATE TABLE courses"));
    for (const auto& sn : step.saved_after) SaveCourse(sn, "t1");
    for (bool show_all : {true, false}) {
      auto listed = dao_->RecordList({}, show_all, 0, "t1");
      ASSERT_TRUE(listed) << listed.error().Text();
      EXPECT_EQ(listed->total, step.total);
      EXPECT_EQ(static_cast<std::int64_t>(listed->rows.size()), step.total);
    }
    ASSERT_TRUE(db_->Exec("TRUNCATE TABLE courses"));
    ASSERT_TRUE(dao_->RecountCounters());
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Counters, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
