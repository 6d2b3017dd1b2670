// The live-row counters against what bypasses their row triggers: a
// TRUNCATE (PostgreSQL follows it with statement triggers; on MariaDB the
// audit list and the plain course list notice and recount) and the
// operator's recount; and many writers at once, whose counts land on
// different rows of one counter.
#include <thread>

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
  std::int64_t Rows(const std::string& sql, const std::vector<tools::db::Value>& args = {}) {
    auto row = db_->QueryRow(sql, args);
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? (**row).Int(0) : -1;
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

TEST_P(Counters, ManyWritersAtOnceLeaveEveryTotalEqualToItsRows) {
  // Each writer saves entries and courses, moves some entries to another
  // day, hides some, and recycles and restores courses: the removals run
  // in other transactions (and on other connections) than the saves.
  constexpr int kWriters = 12, kRounds = 15;
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int k = 0; k < kRounds; ++k) {
        const int day = 1 + (w * kRounds + k) % 9;
        AuditLog e;
        e.Action = "编辑课程";
        e.CreatedAt = LocalTime(2026, 3, day, 10);
        if (!dao_->SaveLog(e)) ++failed;
        if (k % 3 == 1) {
          e.CreatedAt = LocalTime(2026, 3, day + 10, 10);
          if (!dao_->SaveLog(e)) ++failed;
        }
        if (k % 4 == 2 && !db_->Exec("UPDATE audit_logs SET deleted_at = created_at WHERE id = ?", {e.ID})) ++failed;
        Course c;
        c.SN = fmt::format("C{}-{}", w, k);
        c.Name = "Lesson";
        c.TeacherSN = fmt::format("t{}", w % 3);
        if (!dao_->SaveCourse("", c)) ++failed;
        if (k % 2 == 0 && !dao_->DeleteCourse(c.SN)) ++failed;
        if (k % 4 == 0 && !dao_->BackCourse(c.SN)) ++failed;
      }
    });
  }
  for (auto& t : writers) t.join();
  ASSERT_EQ(failed.load(), 0);
  // Entries hidden each from a connection of its own, whose share of a
  // counter may hold nothing yet.
  auto found = db_->Query("SELECT id FROM audit_logs WHERE deleted_at IS NULL ORDER BY id LIMIT 16");
  ASSERT_TRUE(found) << found.error().Text();
  const tools::db::DatabaseConfig own = testsupport::SqlConfig(type_, database_);
  for (const auto& r : *found) {
    auto conn = tools::db::Connection::Open(
        type_ == "mysql" ? tools::db::EngineType::MySql : tools::db::EngineType::Postgres,
        type_ == "mysql" ? tools::db::MySqlConnectString(own) : tools::db::PostgresConnectString(own));
    ASSERT_TRUE(conn) << conn.error().Text();
    auto hidden = (*conn)->Run("UPDATE audit_logs SET deleted_at = created_at WHERE id = " + r.Text("id"), {});
    ASSERT_TRUE(hidden) << hidden.error().Text();
  }
  // The writes went to more than one row of the audit total: what follows
  // tells whether every one of them is read.
  ASSERT_GT(Rows("SELECT COUNT(*) FROM audit_log_counts WHERE n <> 0"), 1);

  const std::int64_t live_logs = Rows("SELECT COUNT(*) FROM audit_logs WHERE deleted_at IS NULL");
  auto count = dao_->LogCount();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, live_logs);
  auto listed = dao_->LogList({});
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_EQ(listed->total, live_logs);
  // Every day alone, and the whole month, from the per-day counts.
  std::vector<std::pair<std::string, std::string>> ranges{{"2026-03-01 00:00:00", "2026-03-31 23:59:59"}};
  for (int d = 1; d <= 19; ++d) {
    ranges.emplace_back(fmt::format("2026-03-{:02} 00:00:00", d), fmt::format("2026-03-{:02} 23:59:59", d));
  }
  for (const auto& [from, to] : ranges) {
    SCOPED_TRACE(from);
    internal::protocol::LogListRequest req;
    req.StartDate = from;
    req.EndDate = to;
    auto ranged = dao_->LogList(req);
    ASSERT_TRUE(ranged) << ranged.error().Text();
    EXPECT_EQ(ranged->total, Rows("SELECT COUNT(*) FROM audit_logs WHERE deleted_at IS NULL "
                                  "AND created_at >= ? AND created_at <= ?",
                                  {from, to}));
  }

  const std::string live_courses = "SELECT COUNT(*) FROM courses WHERE deleted_at IS NULL AND state = ?";
  EXPECT_EQ(CourseTotal(true), Rows(live_courses, {0}));
  for (const char* teacher : {"t0", "t1", "t2"}) {
    SCOPED_TRACE(teacher);
    EXPECT_EQ(CourseTotal(false, teacher), Rows(live_courses + " AND teacher_sn = ?", {0, teacher}));
  }
  internal::protocol::RecordListRequest bin;
  bin.Del = 1;
  auto recycled = dao_->RecordList(bin, true, 0, "");
  ASSERT_TRUE(recycled) << recycled.error().Text();
  EXPECT_EQ(recycled->total, Rows(live_courses, {1}));
}

INSTANTIATE_TEST_SUITE_P(Engines, Counters, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
