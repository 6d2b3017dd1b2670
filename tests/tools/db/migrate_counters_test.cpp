// Migrations over a catalogue that already holds rows: every counter the
// later versions add equals COUNT(*) of what it counts, and every file
// applies again over a run of itself (what the README's recovery from a
// dirty version relies on).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sql_fixture.h"
#include "tools/db/migrate.h"

namespace {

using tools::db::Migrator;

class MigrateCounters : public dbtest::SqlTest {
 protected:
  // Migrates the test's database up to `last` (0: every file).
  void MigrateTo(std::int64_t last) {
    auto files = tools::db::ReadMigrations(cfg_.migration_path);
    ASSERT_TRUE(files) << files.error().Text();
    std::vector<tools::db::MigrationFile> upto;
    for (const auto& f : *files) {
      if (last == 0 || f.version <= last) upto.push_back(f);
    }
    auto conn = Conn();
    ASSERT_TRUE(conn);
    Migrator m(std::move(conn), database_, upto);
    auto st = m.Up();
    ASSERT_TRUE(st || st.error().Is(tools::db::kNoChange)) << st.error().Text();
  }
  std::unique_ptr<tools::db::Connection> Conn() { return dbtest::Admin(server_, database_); }
  void Exec(tools::db::Connection& c, const std::string& sql) {
    auto r = c.Run(sql, {});
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }
  // Rows of `sql` as text lines.
  std::vector<std::string> Lines(const std::string& sql) {
    auto c = Conn();
    EXPECT_TRUE(c);
    if (!c) return {};
    auto r = c->Run(sql, {});
    EXPECT_TRUE(r) << sql << ": " << r.error().Text();
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& row : r->rows) {
      std::string line;
      for (std::size_t i = 0; i < row.Size(); ++i) line += row.Text(static_cast<int>(i)) + "|";
      out.push_back(line);
    }
    return out;
  }
  void ExpectCountersMatchRows() {
    const bool mysql = server_.type == "mysql";
    // A counter may be spread over several rows: what it holds is their sum.
    EXPECT_EQ(Lines("SELECT teacher_sn, state, SUM(n) FROM course_counts GROUP BY teacher_sn, state "
                    "HAVING SUM(n) <> 0 ORDER BY teacher_sn, state"),
              Lines("SELECT teacher_sn, state, COUNT(*) FROM courses WHERE deleted_at IS NULL "
                    "GROUP BY teacher_sn, state ORDER BY teacher_sn, state"));
    EXPECT_EQ(Lines("SELECT COALESCE(SUM(n), 0) FROM audit_log_counts"),
              Lines("SELECT COUNT(*) FROM audit_logs WHERE deleted_at IS NULL"));
    EXPECT_EQ(Lines("SELECT day, SUM(n) FROM audit_log_day_counts GROUP BY day HAVING SUM(n) <> 0 ORDER BY day"),
              Lines(mysql ? "SELECT DATE(created_at), COUNT(*) FROM audit_logs WHERE deleted_at IS NULL "
                            "AND created_at IS NOT NULL GROUP BY DATE(created_at) ORDER BY 1"
                          : "SELECT (created_at AT TIME ZONE 'UTC')::date, COUNT(*) FROM audit_logs "
                            "WHERE deleted_at IS NULL AND created_at IS NOT NULL GROUP BY 1 ORDER BY 1"));
  }
};

TEST_P(MigrateCounters, APopulatedVersionTwoCatalogueMigratesToExactCounters) {
  MigrateTo(2);
  {
    auto c = Conn();
    ASSERT_TRUE(c);
    // Courses of three teachers in both states, some deleted; audit entries
    // over three days, some deleted, one without a time.
    for (int i = 0; i < 30; ++i) {
      Exec(*c, fmt::format("INSERT INTO courses (sn, name, teacher_sn, state, created_at, deleted_at) "
                           "VALUES ('C{}', 'n', 't{}', {}, '2026-03-0{} 10:00:00', {})",
                           i, i % 3, i % 2, 1 + i % 3, i % 7 == 0 ? "'2026-03-05 10:00:00'" : "NULL"));
    }
    for (int i = 0; i < 40; ++i) {
      Exec(*c, fmt::format("INSERT INTO audit_logs (action, created_at, deleted_at) VALUES ('a', {}, {})",
                           i == 0 ? "NULL" : fmt::format("'2026-03-0{} 1{}:00:00'", 1 + i % 3, i % 10),
                           i % 9 == 0 ? "'2026-03-05 10:00:00'" : "NULL"));
    }
  }
  MigrateTo(0);
  ExpectCountersMatchRows();

  // A version left dirty part-way: the README's way out sets the version
  // before it, clean, and the files apply again over what they did.
  {
    auto c = Conn();
    ASSERT_TRUE(c);
    Exec(*c, server_.type == "mysql" ? "UPDATE schema_migrations SET version = 2, dirty = 0"
                                     : "UPDATE schema_migrations SET version = 2, dirty = false");
  }
  MigrateTo(0);
  ExpectCountersMatchRows();
  // What the files take out again is gone whole: no trigger or routine
  // left behind trips a write or the recount.
  {
    auto c = Conn();
    ASSERT_TRUE(c);
    Exec(*c, "INSERT INTO courses (sn, name, teacher_sn, state) VALUES ('C99', 'n', 't0', 0)");
    Exec(*c, "UPDATE courses SET name = 'm', state = 1 WHERE sn = 'C99'");
    Exec(*c, "DELETE FROM courses WHERE sn = 'C0'");
    Exec(*c, "CALL recount_counters()");
  }
  ExpectCountersMatchRows();
  // The audit triggers over the files applied twice: an entry added, one
  // moved to another day, one hidden.
  {
    auto c = Conn();
    ASSERT_TRUE(c);
    Exec(*c, "INSERT INTO audit_logs (action, created_at) VALUES ('a', '2026-03-02 10:00:00')");
    Exec(*c, "UPDATE audit_logs SET created_at = '2026-03-04 10:00:00' WHERE id = 2");
    Exec(*c, "UPDATE audit_logs SET deleted_at = '2026-03-05 10:00:00' WHERE id = 3");
  }
  ExpectCountersMatchRows();
  auto version = Lines("SELECT version FROM schema_migrations");
  ASSERT_EQ(version.size(), 1u);
  EXPECT_NE(version[0], "2|");
}

// The files that spread the counters over shards, taken back and applied
// again by hand (what an operator rolling a release back runs): the counts
// stay exact on the way down and up, with writes in between from several
// connections, so from several shards.
TEST_P(MigrateCounters, TheShardFilesGoDownAndUpAgainWithExactCounters) {
  MigrateTo(0);
  auto files = tools::db::ReadMigrations(cfg_.migration_path);
  ASSERT_TRUE(files) << files.error().Text();
  std::vector<tools::db::MigrationFile> shards;
  for (const auto& f : *files) {
    if (f.name.find("shards") != std::string::npos) shards.push_back(f);
  }
  ASSERT_GE(shards.size(), 2u);
  auto script = [&](const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto c = Conn();
    ASSERT_TRUE(c);
    auto st = c->ExecScript(text.str());
    ASSERT_TRUE(st) << path << ": " << st.error().Text();
  };
  int next = 0;
  auto write = [&] {
    for (int k = 0; k < 3; ++k) {
      auto c = Conn();
      ASSERT_TRUE(c);
      const int i = next++;
      Exec(*c, fmt::format("INSERT INTO courses (sn, name, teacher_sn, state) VALUES ('S{}', 'n', 't{}', {})", i, i % 2,
                           i % 3 == 0 ? 1 : 0));
      Exec(*c,
           fmt::format("INSERT INTO audit_logs (action, created_at) VALUES ('a', '2026-03-0{} 10:00:00')", 1 + i % 3));
      if (i % 2 == 1) Exec(*c, fmt::format("DELETE FROM courses WHERE sn = 'S{}'", i - 1));
      if (i % 3 == 2) Exec(*c, fmt::format("UPDATE courses SET state = 1 WHERE sn = 'S{}'", i));
    }
  };
  write();
  ExpectCountersMatchRows();
  for (auto f = shards.rbegin(); f != shards.rend(); ++f) {
    script(f->down);
    write();
    ExpectCountersMatchRows();
  }
  for (const auto& f : shards) {
    script(f.up);
    write();
    ExpectCountersMatchRows();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, MigrateCounters, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
