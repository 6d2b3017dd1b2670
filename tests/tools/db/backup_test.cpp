/*
 * Checks database dumps twice over: against a fake tool that stands in for mysqldump and pg_dump
 * on PATH, and against the real tools and servers. In the first group a test builds the fake, runs
 * a dump through an engine, then reads the files the fake wrote beside itself to see how it was
 * started. A manual clock fixes the date wherever a test names the dump file it expects. The
 * second group dumps a real database, also while writers are busy, and loads the result into a new
 * one. PATH, the environment and signal handling belong to the whole process, so the tests that
 * change them must not run side by side in one process.
 */
#include "tools/db/backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/tools/command.h"
#include "framework/tools/datetime.h"
#include "sql_fixture.h"
#include "tools/scheduler/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected text fails instead of throwing.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fake dump tool first on PATH: it records its arguments, the password
// variables, its password file (mode, path and text), prints a dump (or
// part of one) and exits with $FAKE_DUMP_EXIT.
class FakeDumpTool {
 public:
  // Writes the same script under both tool names. Each copy derives its output prefix from its own
  // location, so mysqldump leaves mysqldump.args, mysqldump.env and so on in this directory and
  // the two never mix.
  FakeDumpTool() : dir_(dbtest::TempDir("fakebin")) {
    for (const char* name : {"mysqldump", "pg_dump"}) {
      fs::path p = fs::path(dir_) / name;
      // The password file is copied while the tool runs, because it should be gone once the dump
      // ends. An option-file argument takes precedence over PGPASSFILE when the script looks for
      // it. The form ${MYSQL_PWD-unset} prints "unset" only for a variable that does not exist;
      // one that is set but empty shows as empty.
      std::ofstream(p)
          << "#!/bin/sh\n"
             "out=\"$(dirname \"$0\")/"
          << name
          << "\"\n"
             "printf '%s\\n' \"$@\" > \"$out.args\"\n"
             "{ echo \"MYSQL_PWD=${MYSQL_PWD-unset}\"; echo \"PGPASSWORD=${PGPASSWORD-unset}\";"
             " echo \"PGSSLMODE=${PGSSLMODE-unset}\"; } > \"$out.env\"\n"
             "f=\"${PGPASSFILE-}\"\n"
             "for a; do case \"$a\" in --defaults-extra-file=*) f=\"${a#--defaults-extra-file=}\";; esac; done\n"
             "printf '%s' \"$f\" > \"$out.pwpath\"\n"
             "{ stat -c %a \"$f\"; cat \"$f\"; } > \"$out.pw\"\n"
             "grep -E '^Sig(Blk|Ign)' /proc/self/status > \"$out.sig\"\n"
             "echo '-- partial dump'\n"
             "echo 'some error' >&2\n"
             "if [ \"${FAKE_DUMP_EXIT:-0}\" = 0 ]; then echo '-- complete'; fi\n"
             "exit ${FAKE_DUMP_EXIT:-0}\n";
      // The script must be executable to be found through PATH. The temporary stream above is
      // closed at the end of its statement, so the text is complete on disk by now.
      fs::permissions(p, fs::perms::owner_all);
    }
    // Copied into a string, since the setenv below may invalidate the pointer getenv returned. The
    // old path stays behind the new directory because the script itself needs dirname, stat, cat
    // and grep.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
  }
  // Clears FAKE_DUMP_EXIT too, so a test that sets it leaves nothing for the next one, even when
  // an ASSERT returns early.
  ~FakeDumpTool() {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_DUMP_EXIT");
    fs::remove_all(dir_);
  }
  // These readers make sense only after a dump has run and while this object lives, as the
  // directory goes with it. They give an empty string for a tool that was not started.
  std::string Args(const std::string& tool) const { return Slurp(fs::path(dir_) / (tool + ".args")); }
  std::string Env(const std::string& tool) const { return Slurp(fs::path(dir_) / (tool + ".env")); }
  std::string Signals(const std::string& tool) const { return Slurp(fs::path(dir_) / (tool + ".sig")); }
  std::string PasswordFile(const std::string& tool) const { return Slurp(fs::path(dir_) / (tool + ".pw")); }
  std::string PasswordPath(const std::string& tool) const { return Slurp(fs::path(dir_) / (tool + ".pwpath")); }

 private:
  std::string dir_;
  std::string old_path_;
};

tools::db::DatabaseConfig DumpConfig(const std::string& type, const std::string& backup_dir) {
  tools::db::DatabaseConfig c;
  c.type = type;
  c.host = "localhost";
  c.port = 3307;
  c.username = "dumper";
  // Holds a space, both kinds of quote, a colon and a backslash, so that the escaping of each
  // password file format is put to the test.
  c.password = "s3cret pw'\":\\";
  c.database = "school";
  c.ssl_mode = "require";
  c.backup_path = backup_dir;
  return c;
}

// The clock may be null in tests that do not depend on the date. A type other than "mysql" is
// taken as Postgres.
std::shared_ptr<tools::db::Engine> EngineWithoutServer(const tools::db::DatabaseConfig& cfg,
                                                       std::shared_ptr<tools::scheduler::Clock> clock) {
  tools::db::EngineOptions options;
  options.clock = std::move(clock);
  auto type = cfg.type == "mysql" ? tools::db::EngineType::MySql : tools::db::EngineType::Postgres;
  return std::make_shared<tools::db::Engine>(cfg, cfg.type, type, "", options);
}

// 2026-03-04 10:00 local time.
tools::scheduler::TimePoint Morning() { return framework::tools::LocalTime(2026, 3, 4, 10); }

TEST(Dump, RunsTheEnginesToolWithPasswordOnlyInAPrivateFile) {
  struct Case {
    std::string type, tool, args, env, password_file;
  };
  // The password file text starts with its mode, 600. The MySQL option file quotes the password
  // and puts a backslash before the double quote and the backslash; the Postgres file escapes the
  // colon and the backslash instead. The option file argument is missing from the MySQL list
  // because its path is not known in advance.
  const Case cases[] = {
      {"mysql", "mysqldump",
       "--protocol=TCP\n--single-transaction\n--skip-lock-tables\n--quick\n--routines\n--triggers\n-h\n127.0.0.1\n-"
       "P\n3307\n-u\ndumper\n--\nschool\n",
       "MYSQL_PWD=unset\nPGPASSWORD=unset\nPGSSLMODE=unset\n", "600\n[client]\npassword=\"s3cret pw'\\\":\\\\\"\n"},
      {"postgres", "pg_dump", "-w\n-h\n127.0.0.1\n-p\n3307\n-U\ndumper\n--\nschool\n",
       "MYSQL_PWD=unset\nPGPASSWORD=unset\nPGSSLMODE=require\n", "600\n*:*:*:*:s3cret pw'\"\\:\\\\\n"},
  };
  // Password variables the server itself was started with would win over
  // the file; the tool must not see them.
  setenv("MYSQL_PWD", "stale", 1);
  setenv("PGPASSWORD", "stale", 1);
  for (const auto& c : cases) {
    // Made anew for each case, so no record of the previous engine's run can satisfy the checks.
    FakeDumpTool tool;
    std::string dir = dbtest::TempDir("backup");
    auto clock = std::make_shared<tools::scheduler::ManualClock>(Morning());
    auto engine = EngineWithoutServer(DumpConfig(c.type, dir), clock);
    dbtest::LogCapture log;
    ASSERT_TRUE(engine->RunDump()) << c.type;
    std::string args = tool.Args(c.tool);
    if (c.type == "mysql") {  // the option file comes first, as the tool requires
      // The path comes from the tool's own record. Once this prefix is cut off, the remaining
      // arguments can be compared as fixed text.
      std::string first = "--defaults-extra-file=" + tool.PasswordPath(c.tool) + "\n";
      ASSERT_TRUE(args.starts_with(first)) << args;
      args.erase(0, first.size());
    }
    EXPECT_EQ(args, c.args);
    EXPECT_EQ(tool.Env(c.tool), c.env);
    EXPECT_EQ(tool.PasswordFile(c.tool), c.password_file);
    // Needed before the next check: an empty path does not exist either, so that check alone would
    // pass if no password file had been given.
    EXPECT_FALSE(tool.PasswordPath(c.tool).empty());
    EXPECT_FALSE(fs::exists(tool.PasswordPath(c.tool))) << "password file left behind";
    // Named after the clock's local date, not the real one.
    fs::path file = fs::path(dir) / "2026-03-04.sql";
    // Only standard output belongs in the dump; the line the fake prints to standard error must
    // not appear.
    EXPECT_EQ(Slurp(file), "-- partial dump\n-- complete\n");
    // Masking with perms::all leaves out the set-id and sticky bits, so just the nine access bits
    // are compared with 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(log.Text().find("backup database success to " + file.string()), std::string::npos) << log.Text();
    // This part of the password has no character that needs escaping, so it would be found in the
    // log in either escaped form as well.
    EXPECT_EQ(log.Text().find("s3cret"), std::string::npos);
    auto latest = engine->LatestBackupPath();
    ASSERT_TRUE(latest);
    EXPECT_EQ(*latest, "2026-03-04.sql");
    fs::remove_all(dir);
  }
  unsetenv("MYSQL_PWD");
  unsetenv("PGPASSWORD");
}

// Blocked and ignored signals are both inherited across exec. A tool started from such a thread
// would not react to a stop signal unless the child's signal state is reset first.
TEST(Dump, TheToolStartsWithNoBlockedOrIgnoredSignals) {
  // As the server runs: stop signals blocked (and one ignored) on its threads.
  sigset_t stop, old;
  sigemptyset(&stop);
  for (int sig : {SIGINT, SIGTERM, SIGTSTP}) sigaddset(&stop, sig);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &old), 0);
  struct sigaction ignore {
  }, old_hup{};
  // Ignoring is a separate state from blocking, so SIGHUP is ignored here while the other three
  // are blocked.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &old_hup);

  FakeDumpTool tool;
  std::string dir = dbtest::TempDir("backup");
  auto engine = EngineWithoutServer(DumpConfig("mysql", dir), nullptr);
  auto st = engine->RunDump();
  // Both settings are put back before the first check on the result, because a failing ASSERT
  // returns at once and would leave them changed for later tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  ASSERT_TRUE(st) << st.error().Text();
  std::string sig = tool.Signals("mysqldump");
  // The kernel prints the mask as 16 hexadecimal digits; all zeros means no signal is blocked.
  EXPECT_NE(sig.find("SigBlk:\t0000000000000000\n"), std::string::npos) << sig;
  auto at = sig.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << sig;
  // The label with its tab is 8 characters long, so the 16 digits start at offset 8. Signal s is
  // bit s - 1: SIGHUP (1) is 0x1 and SIGTERM (15) is 0x4000.
  unsigned long long ignored = std::stoull(sig.substr(at + 8, 16), nullptr, 16);
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGTSTP}) EXPECT_EQ(ignored & (1ULL << (s - 1)), 0u) << "signal " << s;
  fs::remove_all(dir);
}

TEST(Dump, AFailedDumpKeepsEarlierFilesAndLeavesNoNewOne) {
  FakeDumpTool tool;
  std::string dir = dbtest::TempDir("backup");
  std::ofstream(fs::path(dir) / "2026-03-03.sql") << "yesterday";
  // Has the very name today's dump would take, so a dump written straight to its final name would
  // destroy it.
  std::ofstream(fs::path(dir) / "2026-03-04.sql") << "this morning";
  auto clock = std::make_shared<tools::scheduler::ManualClock>(Morning());
  auto engine = EngineWithoutServer(DumpConfig("mysql", dir), clock);
  // The fake now prints its first line and then exits with 2, which leaves a partial dump behind a
  // failure status.
  setenv("FAKE_DUMP_EXIT", "2", 1);
  dbtest::LogCapture log;
  auto st = engine->RunDump();
  ASSERT_FALSE(st);
  EXPECT_NE(log.Text().find("backup database error: mysqldump: exit status 2"), std::string::npos) << log.Text();
  // The earlier dump of the same day is not replaced by a partial one.
  EXPECT_EQ(Slurp(fs::path(dir) / "2026-03-04.sql"), "this morning");
  EXPECT_EQ(Slurp(fs::path(dir) / "2026-03-03.sql"), "yesterday");
  // The iterator lists hidden files as well, so a leftover temporary file would raise the count
  // above the two made here.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2);
  fs::remove_all(dir);
}

TEST(Dump, DailyScheduleRemovesStaleTemporariesAndDumpsAtMidnight) {
  FakeDumpTool tool;
  std::string dir = dbtest::TempDir("backup");
  // Two forms of temporary name must be recognised, with and without "tmp-" before the random
  // part. The .keep file is hidden too but has no dump name in it, so it must survive.
  std::ofstream(fs::path(dir) / ".2026-03-01.sql.AbC123") << "interrupted";
  std::ofstream(fs::path(dir) / ".2026-03-02.sql.tmp-Xy9876") << "interrupted";
  std::ofstream(fs::path(dir) / ".keep") << "not ours";
  auto clock = std::make_shared<tools::scheduler::ManualClock>(Morning());
  auto engine = EngineWithoutServer(DumpConfig("postgres", dir), clock);
  ASSERT_TRUE(engine->StartDailyDump());
  // Checked straight after the call, so the cleanup has to be done before StartDailyDump returns.
  EXPECT_FALSE(fs::exists(fs::path(dir) / ".2026-03-01.sql.AbC123"));
  EXPECT_FALSE(fs::exists(fs::path(dir) / ".2026-03-02.sql.tmp-Xy9876"));
  EXPECT_TRUE(fs::exists(fs::path(dir) / ".keep"));
  // Waits up to a second of real time for something to sleep on the manual clock, so that the jump
  // below has a sleeper to wake.
  for (int i = 0; i < 500 && clock->Sleepers() == 0; ++i) std::this_thread::sleep_for(2ms);
  clock->Advance(14h);  // 2026-03-05 00:00
  fs::path file = fs::path(dir) / "2026-03-05.sql";
  // The dump runs in the background in real time even though the clock is manual, hence polling
  // for up to five seconds.
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fs::exists(file));
  // Dropped before the directory is removed and before the fake tool takes its scripts off PATH at
  // the end of the test.
  engine.reset();
  fs::remove_all(dir);
}

TEST(LatestBackupPath, AnswersTheGreatestFileName) {
  std::string dir = dbtest::TempDir("latest");
  auto engine = EngineWithoutServer(DumpConfig("mysql", dir), nullptr);
  auto empty = engine->LatestBackupPath();
  // An empty directory is a success with an empty name, unlike the two errors at the end of this
  // test.
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  std::ofstream(fs::path(dir) / "2026-01-09.sql") << "a";
  std::ofstream(fs::path(dir) / "2026-01-10.sql") << "b";
  std::ofstream(fs::path(dir) / ".2026-01-11.sql.Zz9Yy8") << "running";
  // By name alone this would be the greatest entry, so the answer below shows that it is passed
  // over.
  fs::create_directory(fs::path(dir) / "2026-12-31.sql.d");
  auto latest = engine->LatestBackupPath();
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, "2026-01-10.sql");
  fs::remove_all(dir);

  // No backup path at all, and a path that does not exist, are both errors.
  EXPECT_FALSE(EngineWithoutServer(DumpConfig("mysql", ""), nullptr)->LatestBackupPath());
  EXPECT_FALSE(EngineWithoutServer(DumpConfig("mysql", "/nonexistent/backups"), nullptr)->LatestBackupPath());
}

class RealDumpTest : public dbtest::SqlTest {};

TEST_P(RealDumpTest, TheRealToolDumpsTheSchema) {
  std::string dir = dbtest::TempDir("realdump");
  // Set before the engine is opened, so that its dumps go to this directory.
  cfg_.backup_path = dir;
  auto e = MustOpen();
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->Exec("INSERT INTO records (sn) VALUES (?)", {"dumped-row"}));
  ASSERT_TRUE(e->RunDump());
  auto latest = e->LatestBackupPath();
  ASSERT_TRUE(latest && !latest->empty());
  std::string text = Slurp(fs::path(dir) / *latest);
  // Structure and data are checked separately, since a dump of the schema alone would still
  // contain CREATE TABLE.
  EXPECT_NE(text.find("CREATE TABLE"), std::string::npos);
  EXPECT_NE(text.find("dumped-row"), std::string::npos);
  e.reset();
  fs::remove_all(dir);
}

// Loads `file` into the empty database `database` with the engine's client.
framework::errors::Status Restore(const dbtest::Server& server, const std::string& database, const fs::path& file) {
  framework::tools::RunOptions o;
  std::string program;
  std::vector<std::string> args;
  if (server.type == "mysql") {
    program = "mysql";
    args = {"--protocol=TCP",
            "-h",
            server.addr.host,
            "-P",
            std::to_string(server.addr.port),
            "-u",
            server.addr.user,
            "--database=" + database,
            "-e",
            "source " + file.string()};
    // Passed in the environment, which keeps the password out of the argument list.
    o.env.push_back({"MYSQL_PWD", server.addr.password});
  } else {
    program = "psql";
    // Without ON_ERROR_STOP psql goes on after a failed statement and still exits with 0, so a
    // broken restore would look like a success. With -w it fails instead of waiting for a password
    // to be typed.
    args = {"-w", "-q",
            "-v", "ON_ERROR_STOP=1",
            "-h", server.addr.host,
            "-p", std::to_string(server.addr.port),
            "-U", server.addr.user,
            "-d", database,
            "-f", file.string()};
    o.env.push_back({"PGPASSWORD", server.addr.password});
  }
  auto run = framework::tools::DefaultRunner()->Run(program, args, o);
  // A program that could not be run and one that ran but ended badly are told apart; the second
  // error carries the exit status and the error output.
  if (!run) return framework::errors::Fail(run.error());
  if (!run->Success()) return framework::errors::Fail(program + ": " + run->StatusText() + ": " + run->err);
  return {};
}

// Live rows and what the counters say of them.
struct Totals {
  std::int64_t courses = 0, course_counts = 0, audit_logs = 0, audit_log_count = 0;
  bool operator==(const Totals&) const = default;
};

Totals ReadTotals(tools::db::Engine& e) {
  // Uses EXPECT because ASSERT needs a function that returns void. A failed query and an empty
  // result both give -1, which no real count can be.
  auto one = [&](const char* sql) -> std::int64_t {
    auto row = e.QueryRow(sql);
    EXPECT_TRUE(row && *row) << sql << (row ? "" : row.error().Text());
    return row && *row ? (**row).Int(0) : -1;
  };
  // The order must match the fields of Totals. SUM over an empty counter table is NULL, which
  // COALESCE turns into 0.
  return {one("SELECT COUNT(*) FROM courses WHERE deleted_at IS NULL"),
          one("SELECT COALESCE(SUM(n), 0) FROM course_counts"),
          one("SELECT COUNT(*) FROM audit_logs WHERE deleted_at IS NULL"),
          one("SELECT COALESCE(SUM(n), 0) FROM audit_log_counts")};
}

// A catalogue of 100,000 courses (a district holds ten times more; this is
// enough to make the dump take seconds): the audited requests and ingests
// that write during the dump go on at once, and the dump restores to the
// same totals with the triggers that keep them.
TEST_P(RealDumpTest, WritesGoOnDuringTheDumpAndARestoreKeepsTheTotals) {
  std::string dir = dbtest::TempDir("realdump");
  cfg_.backup_path = dir;
  auto e = MustOpen();
  ASSERT_TRUE(e);
  const bool mysql = server_.type == "mysql";
  for (int part = 0; part < 5; ++part) {  // in parts, each well within the statement time limit
    // The bound offset keeps the serial numbers apart: part 2 adds 40000 and makes D40001 to
    // D60000. Names of 1000 characters bring the table to about 100 million characters, which
    // gives the dump its length.
    auto filled =
        e->Exec(mysql ? "INSERT INTO courses (sn, name, teacher_sn, teacher_name, started_at, created_at) "
                        "SELECT CONCAT('D', ? + seq), REPEAT('n', 1000), CONCAT('t', seq % 50), 'Li', NOW(3), NOW(3) "
                        "FROM seq_1_to_20000"
                      : "INSERT INTO courses (sn, name, teacher_sn, teacher_name, started_at, created_at) "
                        "SELECT 'D' || (? + g), repeat('n', 1000), 't' || (g % 50), 'Li', now(), now() "
                        "FROM generate_series(1, 20000) g",
                {part * 20000});
    ASSERT_TRUE(filled) << filled.error().Text();
  }
  ASSERT_TRUE(e->Exec(mysql ? "INSERT INTO audit_logs (user_id, action, created_at) "
                              "SELECT seq, 'login', NOW(3) FROM seq_1_to_1000"
                            : "INSERT INTO audit_logs (user_id, action, created_at) "
                              "SELECT g, 'login', now() FROM generate_series(1, 1000) g"));

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> dumping{true};
  framework::errors::Status dumped;
  const auto started = Clock::now();
  // The result is stored before the flag is cleared and is read only after the join, so it needs
  // no lock; the flag is atomic because the loop below polls it.
  std::thread dump([&] {
    dumped = e->RunDump();
    dumping = false;
  });
  Clock::duration slowest{};
  int writes = 0;
  std::string write_failed;
  for (int i = 0; dumping && write_failed.empty(); ++i) {
    auto at = Clock::now();
    auto logged = e->Exec("INSERT INTO audit_logs (user_id, action, created_at) VALUES (?, 'during dump', ?)",
                          {i, std::chrono::system_clock::now()});
    // The W prefix keeps these rows clear of the D rows inserted above.
    auto saved = e->Exec("INSERT INTO courses (sn, name, teacher_sn, created_at) VALUES (?, 'ingest', 't1', ?)",
                         {"W" + std::to_string(i), std::chrono::system_clock::now()});
    if (!logged || !saved) write_failed = (logged ? saved : logged).error().Text();
    // Covers both inserts of this turn but not the pause after them.
    slowest = std::max(slowest, Clock::now() - at);
    // Counted only if the dump is still running after both inserts, so each counted turn fell
    // wholly or partly within it.
    if (dumping) ++writes;
    std::this_thread::sleep_for(20ms);
  }
  // Joined before anything is checked: leaving with the dump running would
  // end the program.
  dump.join();
  ASSERT_EQ(write_failed, "") << "a write during the dump failed";
  const auto took = Clock::now() - started;
  ASSERT_TRUE(dumped) << dumped.error().Text();
  // A dump that held writers up would keep the first write waiting for
  // most of it, however quick the machine makes the dump.
  ASSERT_GE(writes, 3) << "the dump was too quick to tell whether it holds writers up";
  // The limit is half the dump or one second, whichever is less: a dump of 1.2 s allows 600 ms,
  // one of 6 s allows 1 s.
  EXPECT_LT(slowest, std::min<Clock::duration>(took / 2, 1s))
      << "a write waited " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
      << " ms during a dump of " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  // The dump restored into an empty database.
  auto latest = e->LatestBackupPath();
  ASSERT_TRUE(latest && !latest->empty());
  const std::string restored = dbtest::UniqueName("stelvo_restored");
  dbtest::AdminExec(server_, mysql ? fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", restored)
                                   : fmt::format("CREATE DATABASE \"{}\"", restored));
  // EXPECT from here on, since returning early on a failed restore or open would skip the DROP
  // DATABASE below.
  auto st = Restore(server_, restored, fs::path(dir) / *latest);
  EXPECT_TRUE(st) << st.error().Text();
  auto cfg = dbtest::ConfigFor(server_, restored);
  auto r = Open(cfg);
  EXPECT_TRUE(r) << "the restored database does not open: " << (r ? "" : r.error().Text());
  if (st && r) {
    Totals got = ReadTotals(**r);
    // A lower bound, because how many of the rows written during the dump fall into its snapshot
    // varies from run to run.
    EXPECT_GE(got.courses, 100000);
    EXPECT_GE(got.audit_logs, 1000);
    // Rows and counters must come from the same moment. If the restore also fired the triggers for
    // each loaded row, on top of the dumped counters, the sum would be about twice the rows.
    EXPECT_EQ(got.course_counts, got.courses);
    EXPECT_EQ(got.audit_log_count, got.audit_logs);
    // The triggers came along: the restored database keeps counting.
    ASSERT_TRUE((*r)->Exec("INSERT INTO audit_logs (user_id, action, created_at) VALUES (1, 'after restore', ?)",
                           {std::chrono::system_clock::now()}));
    Totals after = ReadTotals(**r);
    EXPECT_EQ(after.audit_logs, got.audit_logs + 1);
    EXPECT_EQ(after.audit_log_count, after.audit_logs);
  }
  // The connections must go before the drop, as PostgreSQL refuses to drop a database that is in
  // use; FORCE ends sessions that still linger.
  if (r) (*r)->Close();
  r = {};
  dbtest::AdminExec(server_, mysql ? fmt::format("DROP DATABASE IF EXISTS `{}`", restored)
                                   : fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", restored));
  e.reset();
  fs::remove_all(dir);
}

// Runs each RealDumpTest once per server type and ends the test name with that type, as in
// TheRealToolDumpsTheSchema/mysql.
INSTANTIATE_TEST_SUITE_P(Engines, RealDumpTest, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
