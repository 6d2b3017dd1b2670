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
  EXPECT_EQ(all->first, 4);
  ASSERT_EQ(all->second.size(), 4u);
  EXPECT_EQ(all->second.front().ID, ids.back());  // newest first

  // A bare end date is midnight: that day's later entries are left out.
  req.StartDate = "2026-01-02";
  req.EndDate = "2026-01-02";
  auto day = dao_->LogList(req);
  ASSERT_TRUE(day) << day.error().Text();
  EXPECT_EQ(day->first, 1);

  req = {};
  req.Search = "设备";
  req.Limit = 1;
  auto search = dao_->LogList(req);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->first, 2);
  ASSERT_EQ(search->second.size(), 1u);
  EXPECT_EQ(search->second[0].Action, "添加设备");

  // Overwrite by id; soft-deleted entries are not counted.
  AuditLog changed = all->second.back();
  changed.Action = "changed";
  ASSERT_TRUE(dao_->SaveLog(changed));
  EXPECT_EQ(changed.ID, ids.front());
  ASSERT_TRUE(db_->Exec("UPDATE audit_logs SET deleted_at = ? WHERE id = ?", {system_clock::now(), ids[1]}));
  EXPECT_EQ(dao_->LogCount().value_or(-1), 3);
  // The unfiltered total is kept by the database: it follows soft deletes
  // undone and rows removed by hand as well.
  EXPECT_EQ(dao_->LogList({})->first, 3);
  ASSERT_TRUE(db_->Exec("UPDATE audit_logs SET deleted_at = NULL WHERE id = ?", {ids[1]}));
  ASSERT_TRUE(db_->Exec("DELETE FROM audit_logs WHERE id IN (?)", {tools::db::Value::In(std::vector{ids[0], ids[2]})}));
  EXPECT_EQ(dao_->LogList({})->first, 2);
  EXPECT_EQ(dao_->LogCount().value_or(-1), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, SettingsLogDao, ::testing::Values("mysql", "postgres"));

}  // namespace
