/*
 * Checks how a database engine is chosen, opened and migrated, from the config text through to the
 * finished schema. The plain tests resolve type names and look at the error of an open that must
 * fail. The parameterised ones run once per engine and take cfg_, server_ and database_ from the
 * SqlTest fixture. Migration tests set up their state by changing cfg_.migration_path or the
 * tables before an open, then compare schema_migrations with what the files should have left. The
 * last suite holds the migration lock on a separate connection while a thread tries to open the
 * engine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "sql_fixture.h"
#include "support/store_sections.h"
#include "tools/db/migrate.h"

namespace {

using dbtest::SqlTest;
using tools::db::DatabaseConfig;
using tools::db::ResolveEngineTypeName;

// An explicit type wins over the config key, and the key wins over the default: type "postgres"
// under key "mysql" gives postgres, and two empty strings give mysql. "MySQL" comes back with its
// capitals, so resolving neither normalises nor validates; the open refuses that spelling in the
// next test.
TEST(EngineType, ResolvedFromTypeThenKeyThenMysql) {
  struct Case {
    std::string type, key, want;
  };
  for (const Case& c : {Case{"", "mysql", "mysql"}, Case{"postgres", "mysql", "postgres"},
                        Case{"", "postgres", "postgres"}, Case{"", "", "mysql"}, Case{"MySQL", "x", "MySQL"}}) {
    DatabaseConfig cfg;
    cfg.type = c.type;
    EXPECT_EQ(ResolveEngineTypeName(cfg, c.key), c.want) << c.type << "/" << c.key;
  }
}

TEST(EngineOpen, ErrorsNameTheirStep) {
  struct Case {
    std::string yaml;
    std::string want_prefix;
  };
  // The first two cases stop at the type name, the third at decoding a port that is not a number,
  // and the last two at connecting, since nothing is expected to listen on port 1.
  const Case cases[] = {
      {"db:\n  type: MySQL\n", "unsupported engine type: MySQL"},
      {"db:\n  type: sqlite\n", "unsupported engine type: sqlite"},
      {"mysql:\n  port: abc\n", "unmarshal config error: "},
      {"mysql:\n  host: 127.0.0.1\n  port: 1\n  username: u\n  password: pw-not-shown\n  database: d\n",
       "open mysql error: "},
      {"db:\n  type: postgres\n  host: 127.0.0.1\n  port: 1\n  username: u\n  password: pw-not-shown\n  database: d\n",
       "open postgres error: "},
  };
  for (const auto& c : cases) {
    framework::config::Store store;
    ASSERT_TRUE(store.LoadText(c.yaml));
    // The text before the first colon is the section to open: "db:\n  type: sqlite\n" gives "db".
    std::string key = c.yaml.substr(0, c.yaml.find(':'));
    auto e = testsupport::OpenEngine(store, key);
    ASSERT_FALSE(e) << c.yaml;
    EXPECT_TRUE(e.error().Text().starts_with(c.want_prefix)) << e.error().Text();
    // A failed connect must not carry the configured password into an error text that may end up
    // in a log.
    EXPECT_EQ(e.error().Text().find("pw-not-shown"), std::string::npos) << e.error().Text();
  }
}

// On MySQL the schema is the database itself, while on PostgreSQL the tables sit in the schema
// "public". A failed query records a test failure and gives an empty set; ASSERT macros cannot be
// used here because the function returns a value.
std::set<std::string> Tables(tools::db::Engine& e) {
  auto rows = e.Query(e.dialect().Type() == tools::db::EngineType::MySql
                          ? "SELECT table_name AS t FROM information_schema.tables WHERE table_schema = DATABASE()"
                          : "SELECT table_name AS t FROM information_schema.tables WHERE table_schema = 'public'");
  EXPECT_TRUE(rows) << rows.error().Text();
  std::set<std::string> out;
  if (rows) {
    for (const auto& r : *rows) out.insert(r.Text(0));
  }
  return out;
}

TEST_P(SqlTest, FreshDatabaseGetsEveryTableAndOneVersionRow) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  // The sets must be equal, so a migration that adds or drops a table needs this list changed with
  // it.
  EXPECT_EQ(Tables(*e),
            (std::set<std::string>{"audit_log_counts", "audit_log_day_counts", "audit_logs", "basics", "course_counts",
                                   "courses", "devices", "medias", "records", "schema_migrations", "uploads"}));
  auto rows = e->Query("SELECT version, dirty FROM schema_migrations");
  ASSERT_TRUE(rows) << rows.error().Text();
  // The table keeps one row with the current version, not a row per applied file, so row 0 is the
  // whole state.
  ASSERT_EQ(rows->size(), 1u);
  auto files = tools::db::ReadMigrations(cfg_.migration_path);
  ASSERT_TRUE(files && !files->empty());
  EXPECT_EQ((*rows)[0].Int("version"), files->back().version);  // the newest file's
  EXPECT_FALSE((*rows)[0].Bool("dirty"));
  EXPECT_EQ(e->Type(), GetParam());
}

TEST_P(SqlTest, TextColumnsOutsideKeysHoldLongValues) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  // Longer than a VARCHAR(255) could hold, so a column with such a limit would refuse the text or
  // cut it.
  const std::string long_text(1000, 'x');
  struct Column {
    std::string table, column;
  };
  for (const Column& c :
       {Column{"devices", "central_control_id"}, Column{"records", "teacher_sn"}, Column{"courses", "device_id"},
        Column{"courses", "record_sn"}, Column{"uploads", "fsid"}, Column{"audit_logs", "username"},
        Column{"audit_logs", "ip"}, Column{"audit_logs", "action"}}) {
    auto id = e->Insert(fmt::format("INSERT INTO {} ({}) VALUES (?)", c.table, c.column), {long_text});
    ASSERT_TRUE(id) << c.table << "." << c.column << ": " << id.error().Text();
    // Reading the value back matters because a MySQL server outside strict mode cuts a long value
    // with just a warning, and the insert still succeeds.
    auto row = e->QueryRow(fmt::format("SELECT {} AS v FROM {} WHERE id = ?", c.column, c.table), {*id});
    ASSERT_TRUE(row && *row) << c.table << "." << c.column;
    EXPECT_EQ((**row).Text("v"), long_text) << c.table << "." << c.column;
  }
}

TEST_P(SqlTest, SecondOpenWarnsNoChange) {
  ASSERT_TRUE(MustOpen());
  // Capturing starts after the first open, so the log holds what the second one wrote. Finding
  // nothing to migrate is a warning, and the open still succeeds.
  dbtest::LogCapture log;
  ASSERT_TRUE(MustOpen());
  std::string want = "migrate file path:" + cfg_.migration_path + " migrate up error: no change";
  EXPECT_NE(log.Text().find(want), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("level=warning"), std::string::npos) << log.Text();
}

TEST_P(SqlTest, SchemaOnExistingTablesIsHarmless) {
  // Tables made earlier by other means, without a version table: the first
  // file applies again over them and keeps their rows.
  auto first = MustOpen();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Exec("INSERT INTO records (sn) VALUES ('kept')"));
  // Without the version table the migrator takes the database for a new one and starts again from
  // the first file.
  ASSERT_TRUE(first->Exec("DROP TABLE schema_migrations"));
  first.reset();
  auto again = MustOpen();
  ASSERT_TRUE(again);
  auto row = again->QueryRow("SELECT sn FROM records");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->Text("sn"), "kept");
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before an open can read it.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST_P(SqlTest, FailingMigrationMarksDirtyAndNextOpenRefuses) {
  std::string dir = dbtest::TempDir("migrations");
  std::filesystem::copy(cfg_.migration_path, dir);
  WriteFile(dir + "/000098_pair.up.sql", "CREATE TABLE pair_a (id INT);\nINSERT INTO pair_a (id) VALUES (7);\n");
  WriteFile(dir + "/000098_pair.down.sql", "DROP TABLE pair_a;\n");
  // The first statement is valid and the second is not, so the file fails part-way instead of at
  // its start.
  WriteFile(dir + "/000099_broken.up.sql", "CREATE TABLE ok_before (id INT);\nCREATE TABL broken (id INT);\n");
  WriteFile(dir + "/README", "not a migration");
  cfg_.migration_path = dir;

  auto first = Open(cfg_);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Text().starts_with("migrate database error: migration up error: ")) << first.error().Text();

  // The two-statement file ran whole; the broken one left version 99 dirty.
  {
    DatabaseConfig plain = cfg_;
    // With migration off, the open succeeds on a dirty database, which lets the test look at what
    // the failed run left.
    plain.auto_migrate = false;
    auto e = Open(plain);
    ASSERT_TRUE(e) << e.error().Text();
    auto pair = (*e)->QueryRow("SELECT id FROM pair_a");
    ASSERT_TRUE(pair && *pair) << (pair ? "no row" : pair.error().Text());
    EXPECT_EQ((*pair)->Int("id"), 7);
    auto v = (*e)->Query("SELECT version, dirty FROM schema_migrations");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 1u);
    EXPECT_EQ((*v)[0].Int("version"), 99);
    EXPECT_TRUE((*v)[0].Bool("dirty"));
  }

  auto second = Open(cfg_);
  ASSERT_FALSE(second);
  // The full text is compared: the refusal comes from the dirty flag, before the broken file could
  // run again and report its SQL error.
  EXPECT_EQ(second.error().Text(),
            "migrate database error: migration up error: Dirty database version 99. Fix and force version.");
  std::filesystem::remove_all(dir);
}

TEST_P(SqlTest, MissingMigrationDirectoryIsAnError) {
  cfg_.migration_path = "/nonexistent/migrations";
  auto e = Open(cfg_);
  ASSERT_FALSE(e);
  // The prefix has no "up" in it: failing to read the files is told apart from failing to apply
  // them.
  EXPECT_TRUE(e.error().Text().starts_with("migrate database error: migration error: ")) << e.error().Text();
}

TEST_P(SqlTest, UniqueKeysRejectDuplicatesAndOnlyThose) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  struct Case {
    std::string insert;
    bool unique;
  };
  const Case cases[] = {
      {"INSERT INTO devices (device_id, ip) VALUES ('d1', '10.0.0.1')", true},
      {"INSERT INTO records (sn) VALUES ('20260101120000')", true},
      {"INSERT INTO uploads (media_id, user_id) VALUES (5, 9)", true},
      {"INSERT INTO courses (sn) VALUES ('c1')", false},
      {"INSERT INTO medias (course_sn) VALUES ('c1')", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(e->Exec(c.insert)) << c.insert;
    // The same insert a second time must fail exactly where the case is marked unique. Both
    // drivers' own errors have to arrive as the one code kDuplicateKey.
    auto again = e->Exec(c.insert);
    EXPECT_EQ(!again.has_value(), c.unique) << c.insert;
    if (!again) {
      EXPECT_TRUE(again.error().Is(tools::db::kDuplicateKey)) << again.error().Text();
    }
  }
  // Same device id on another address is a different device.
  EXPECT_TRUE(e->Exec("INSERT INTO devices (device_id, ip) VALUES ('d1', '10.0.0.2')"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlTest, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace

namespace {

class MigrationLockTest : public dbtest::SqlTest {};

TEST_P(MigrationLockTest, ASecondRunnerWaitsForTheLock) {
  // Another process holds the lock: the open waits until it is released.
  // (PostgreSQL's advisory locks belong to one database.)
  auto holder = dbtest::Admin(server_, database_);
  // Both kinds of lock belong to the session that took them, so this connection must stay open
  // during the wait and must also run the unlock.
  ASSERT_TRUE(holder);
  std::vector<tools::db::Value> flat;
  tools::db::Dialect d(server_.engine_type());
  // MySQL names a lock by a string and PostgreSQL by a 64-bit number. Both are derived from the
  // database name with the migrator's own functions, so the test competes for the same lock.
  auto lock =
      d.Expand(server_.type == "mysql" ? "SELECT GET_LOCK(?, 10)" : "SELECT pg_advisory_lock(CAST(? AS BIGINT))",
               {server_.type == "mysql" ? tools::db::Value(tools::db::MigrationLockName(database_))
                                        : tools::db::Value(tools::db::MigrationLockKey(database_))},
               flat);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(holder->Run(*lock, flat));
  using Clock = std::chrono::steady_clock;
  // Written by the thread and read after join(), which orders the two accesses, so it needs no
  // atomic.
  Clock::time_point opened;
  std::thread opener([&] {
    auto e = Open(cfg_);
    EXPECT_TRUE(e) << (e ? "" : e.error().Text());
    opened = Clock::now();
  });
  // Gives the thread time to reach the lock. An open that did not wait would finish during this
  // sleep and record a time before the release.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  flat.clear();
  // Taken before the unlock is sent. Taken afterwards, it could be later than the finish of an
  // opener that got the lock at once.
  Clock::time_point released = Clock::now();
  auto unlock =
      d.Expand(server_.type == "mysql" ? "SELECT RELEASE_LOCK(?)" : "SELECT pg_advisory_unlock(CAST(? AS BIGINT))",
               {server_.type == "mysql" ? tools::db::Value(tools::db::MigrationLockName(database_))
                                        : tools::db::Value(tools::db::MigrationLockKey(database_))},
               flat);
  ASSERT_TRUE(unlock);
  ASSERT_TRUE(holder->Run(*unlock, flat));
  opener.join();
  EXPECT_GE(opened, released);
}

INSTANTIATE_TEST_SUITE_P(Engines, MigrationLockTest, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
