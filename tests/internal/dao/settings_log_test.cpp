#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "framework/tools/datetime.h"

namespace {

using daotest::SqlDaoTest;
using internal::model::AuditLog;

class SettingsLogDao : public SqlDaoTest {};

TEST_P(SettingsLogDao, BasicSavedOnceThenUpdated) {
  auto empty = dao_->GetBasic();
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(internal::dao::kRecordNotFound));

  ASSERT_TRUE(dao_->SaveBasic("School", "/upload/logo.png", "{{.school}}"));
  auto got = dao_->GetBasic();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Name, "School");
  EXPECT_EQ(got->Logo, "/upload/logo.png");
  EXPECT_EQ(got->Watermark, "{{.school}}");

  ASSERT_TRUE(dao_->SaveBasic("School 2", "", "w"));
  got = dao_->GetBasic();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "School 2");
  EXPECT_EQ(got->Logo, "");
  auto rows = db_->QueryRow("SELECT COUNT(*) AS n FROM basics");
  EXPECT_EQ((**rows).Int("n"), 1);
}

TEST_P(SettingsLogDao, LogListBoundsOrderAndSoftDelete) {
  using namespace std::chrono;
  auto at = [](int day, int hour) {
    // Local times, as the dates of the request are compared.
    return framework::tools::LocalTime(2026, 1, day, hour);
  };
  struct Row {
    int day, hour;
    const char* action;
  } rows[] = {{1, 10, "登录"}, {2, 0, "删除设备"}, {2, 9, "添加设备"}, {3, 8, "登录"}};
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) {
    AuditLog a;
    a.Action = r.action;
    a.UserID = 1;
    a.CreatedAt = at(r.day, r.hour);
    ASSERT_TRUE(dao_->SaveLog(a));
    EXPECT_GT(a.ID, 0);
    ids.push_back(a.ID);
  }
  internal::protocol::LogListRequest req;
  auto all = dao_->LogList(req);
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->total, 4);
  ASSERT_EQ(all->rows.size(), 4u);
  EXPECT_EQ(all->rows.front().ID, ids.back());  // newest first

  // A bare end date is midnight: that day's later entries are left out.
  req.StartDate = "2026-01-02";
  req.EndDate = "2026-01-02";
  auto day = dao_->LogList(req);
  ASSERT_TRUE(day) << day.error().Text();
  EXPECT_EQ(day->total, 1);

  req = {};
  req.Search = "设备";
  req.Limit = 1;
  auto search = dao_->LogList(req);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->total, 2);
  ASSERT_EQ(search->rows.size(), 1u);
  EXPECT_EQ(search->rows[0].Action, "添加设备");

  // Overwrite by id; soft-deleted entries are not counted.
  AuditLog changed = all->rows.back();
  changed.Action = "changed";
  ASSERT_TRUE(dao_->SaveLog(changed));
  EXPECT_EQ(changed.ID, ids.front());
  ASSERT_TRUE(db_->Exec("UPDATE audit_logs SET deleted_at = ? WHERE id = ?", {system_clock::now(), ids[1]}));
  EXPECT_EQ(dao_->LogCount().value_or(-1), 3);
  // The unfiltered total is kept by the database: it follows soft deletes
  // undone and rows removed by hand as well.
  EXPECT_EQ(dao_->LogList({})->total, 3);
  ASSERT_TRUE(db_->Exec("UPDATE audit_logs SET deleted_at = NULL WHERE id = ?", {ids[1]}));
  ASSERT_TRUE(db_->Exec("DELETE FROM audit_logs WHERE id IN (?)", {tools::db::Value::In(std::vector{ids[0], ids[2]})}));
  EXPECT_EQ(dao_->LogList({})->total, 2);
  EXPECT_EQ(dao_->LogCount().value_or(-1), 2);
  // The total read beside a page's rows is there for a page past the end.
  internal::protocol::LogListRequest past;
  past.Page = 5;
  auto beyond = dao_->LogList(past);
  ASSERT_TRUE(beyond) << beyond.error().Text();
  EXPECT_EQ(beyond->total, 2);
  EXPECT_TRUE(beyond->rows.empty());
}

// A range's total comes from kept per-day counts less what its edge days
// hold outside it: it must match a plain count for any range, through
// every kind of change.
TEST_P(SettingsLogDao, LogRangeTotalMatchesPlainCount) {
  using namespace std::chrono;
  // Local times (UTC+8 here) around local and UTC midnights (08:00).
  std::vector<std::int64_t> ids;
  for (int day = 1; day <= 5; ++day) {
    for (auto [hour, minute, second] : {std::tuple{0, 0, 0}, {7, 59, 59}, {8, 0, 0}, {15, 30, 0}, {23, 59, 59}}) {
      AuditLog a;
      a.Action = "登录";
      a.CreatedAt = framework::tools::LocalTime(2026, 1, day, hour, minute, second);
      ASSERT_TRUE(dao_->SaveLog(a));
      ids.push_back(a.ID);
    }
  }
  // Half a second before midnight: after an end of "23:59:59".
  AuditLog late;
  late.CreatedAt = framework::tools::LocalTime(2026, 1, 2, 23, 59, 59) + milliseconds(500);
  ASSERT_TRUE(dao_->SaveLog(late));
  struct Range {
    const char* start;
    const char* end;
  } ranges[] = {
      {"2026-01-02 10:00:00", "2026-01-02 18:00:00"},  // within one day
      {"2026-01-02 23:00:00", "2026-01-03 07:59:59"},  // across local midnight
      {"2026-01-02 07:59:59", "2026-01-03 08:00:00"},  // across UTC midnight, bounds on entries
      {"2026-01-02", "2026-01-04"},                    // whole days (a bare end is its midnight)
      {"2026-01-01 00:00:00", "2026-01-05 23:59:59"},  // everything, bounds on entries
      {"2026-01-01 00:00:01", "2026-01-05 23:59:58"},  // all but the first and last
      {"2026-01-03 08:00:00", "2026-01-03 08:00:00"},  // one instant
      {"2026-01-04", "2026-01-02"},                    // reversed: empty
      {"2026-01-02 18:00:00", "2026-01-02 10:00:00"},  // reversed within one day
      {"2026-01-02 00:00:00", "2026-01-02 23:59:59"},  // one whole day, but for its last half second
      {"2026-01-02 23:59:59", "2026-01-03 00:00:01"},  // seconds around local midnight
      {"2026-02-01", "2026-02-10"},                    // no entries
      {"2026-01-03 08:00:00", ""},                     // open end
      {"", "2026-01-03 15:30:00"},                     // open start
      {"2026-01-03", ""},
      {"", "2026-01-03"},
  };
  auto check = [&](std::string_view when) {
    for (const auto& r : ranges) {
      std::string sql = "SELECT COUNT(*) AS n FROM audit_logs WHERE deleted_at IS NULL";
      std::vector<tools::db::Value> args;
      if (*r.start) sql += " AND created_at >= ?", args.emplace_back(std::string(r.start));
      if (*r.end) sql += " AND created_at <= ?", args.emplace_back(std::string(r.end));
      auto plain = db_->QueryRow(sql, args);
      ASSERT_TRUE(plain) << plain.error().Text();
      internal::protocol::LogListRequest req;
      req.StartDate = r.start;
      req.EndDate = r.end;
      auto got = dao_->LogList(req);
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->total, (**plain).Int("n")) << when << ": [" << r.start << ", " << r.end << "]";
    }
  };
  check("as written");

  // Soft deletes, one undone; an entry moved to another day and one moved
  // by seconds across midnight; rows removed; an entry without a time.
  auto soft = [&](std::int64_t id, bool deleted) {
    ASSERT_TRUE(db_->Exec(
        "UPDATE audit_logs SET deleted_at = " + std::string(deleted ? "?" : "NULL") + " WHERE id = ?",
        deleted ? std::vector<tools::db::Value>{system_clock::now(), id} : std::vector<tools::db::Value>{id}));
  };
  soft(ids[6], true);
  soft(ids[12], true);
  soft(ids[12], false);
  auto moved = dao_->LogList({});
  ASSERT_TRUE(moved);
  for (auto& e : moved->rows) {
    if (e.ID == ids[7]) e.CreatedAt = framework::tools::LocalTime(2026, 1, 4, 12);
    if (e.ID == ids[9]) e.CreatedAt += seconds(1);  // 23:59:59 → the next day's 00:00:00
    if (e.ID == ids[7] || e.ID == ids[9]) {
      ASSERT_TRUE(dao_->SaveLog(e));
    }
  }
  ASSERT_TRUE(db_->Exec("DELETE FROM audit_logs WHERE id IN (?)",
                        {tools::db::Value::In(std::vector{ids[0], ids[13], ids[24]})}));
  ASSERT_TRUE(db_->Exec("UPDATE audit_logs SET created_at = NULL WHERE id = ?", {ids[18]}));
  check("after changes");
}

INSTANTIATE_TEST_SUITE_P(Engines, SettingsLogDao, ::testing::Values("mysql", "postgres"));

}  // namespace
