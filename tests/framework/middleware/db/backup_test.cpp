/*
 * Covers the backup code from the date arithmetic up to a complete dump. The scheduling loop runs
 * on its own thread against a manual clock, which the test moves only after the loop has gone to
 * sleep. Dump runs a shell script named mysqldump that comes first on PATH and leaves what it saw
 * in the rec directory, where the tests read it back. That fixture changes environment variables
 * of the whole process, so its tests can't share a process with others running at the same time.
 */
#include "framework/middleware/db/backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/tools/datetime.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/zones.h"

namespace framework::middleware::db {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
// A zone without daylight saving keeps the expected times exact.
const tools::Zone& Shanghai() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const tools::Zone zone = testsupport::NamedZone("Asia/Shanghai");
  return zone;
}

tools::TimePoint LocalTime(int y, int mo, int d, int h, int mi, int s) {
  return tools::TimeIn(Shanghai(), {y, mo, d, h, mi, s});
}

class Backup : public testing::Test {};

TEST_F(Backup, NextTimeIsTomorrowAtTheDrawnHourKeepingMinutesAndSeconds) {
  // The extra 250 ms shows that the part below a second is carried over too.
  const auto now = LocalTime(2026, 3, 10, 14, 23, 45) + chr::milliseconds(250);
  for (int hour = 0; hour < 9; ++hour) {
    SCOPED_TRACE(hour);
    EXPECT_EQ(NextBackupTime(now, hour, Shanghai()), LocalTime(2026, 3, 11, hour, 23, 45) + chr::milliseconds(250));
  }
  // Across the year's end and from just after midnight.
  EXPECT_EQ(NextBackupTime(LocalTime(2026, 12, 31, 23, 59, 59), 8, Shanghai()), LocalTime(2027, 1, 1, 8, 59, 59));
  // 03:05 on the same day is still ahead at 00:05, yet the answer is the next day; 2026 is no leap
  // year, so that is 1 March.
  EXPECT_EQ(NextBackupTime(LocalTime(2026, 2, 28, 0, 5, 0), 3, Shanghai()), LocalTime(2026, 3, 1, 3, 5, 0));
  EXPECT_EQ(tools::GetDatetimeStr(NextBackupTime(LocalTime(2026, 3, 10, 14, 23, 45), 2, Shanghai()), Shanghai()),
            "2026-03-11 02:23:45");
}

TEST_F(Backup, SchedulerComputesEachNextTimeFromWhenItWoke) {
  testsupport::LogCapture log;
  auto clock = std::make_shared<tools::ManualClock>(LocalTime(2026, 3, 10, 14, 23, 45));
  std::vector<int> hours = {2, 5};
  std::size_t drawn = 0;
  std::atomic<int> dumps{0};
  tools::StopFlag stop;
  std::thread loop([&] {
    // The draws give 2, 5, 2 in turn. The counter drawn needs no lock because the test thread
    // never touches it once the loop has started, while dumps is read here and so is atomic.
    BackupLoop("school", BackupSchedule{clock, [&] { return hours[drawn++ % hours.size()]; }, Shanghai()}, stop,
               [&] { ++dumps; });
  });
  // Each wake-up comes a little late; the next time counts from then.
  const tools::TimePoint expected[] = {LocalTime(2026, 3, 11, 2, 23, 45), LocalTime(2026, 3, 12, 5, 23, 52),
                                       LocalTime(2026, 3, 13, 2, 23, 59)};
  // The first wake-up is at 02:23:52 on the 11th, seven seconds late, so the next time is 05:23:52
  // on the 12th; waking at 05:23:59 then gives 02:23:59 on the 13th.
  for (int i = 0; i < 3; ++i) {
    const std::string line =
        "[MIDDLEWARE-DB] next backup will be done at " + tools::GetDatetimeStr(expected[i], Shanghai());
    // The line shows that the next time was computed from the present clock, and the sleeper that
    // the loop is waiting on it. Moving the clock before both hold could change the time the loop
    // counts from.
    ASSERT_TRUE(testsupport::Eventually([&] { return log.Count(line) == 1 && clock->Sleepers() == 1; })) << line;
    // The third time is announced but not reached, so two dumps are expected.
    if (i < 2) clock->Set(expected[i] + chr::seconds(7));
  }
  // The clock no longer moves, so the sleeping loop has to be woken by the stop, or the join below
  // would wait forever.
  clock->Stop(stop);
  loop.join();
  EXPECT_TRUE(testsupport::Eventually([&] { return dumps == 2; }));
  // A third dump would mean that being stopped was taken for a due backup.
  EXPECT_EQ(dumps.load(), 2);
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A dump tool on PATH that records its arguments, its option file and that
// file's mode, writes a dump to its -r target and fails on request.
class FakeDumpTool : public Backup {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("stelvo-dump-test-" + std::to_string(::getpid()));
    // An earlier run with the same process id may have left its directory behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "rec");
    const fs::path tool = dir_ / "bin" / "mysqldump";
    // The script remembers the previous argument in prev, so the one after -r becomes the output
    // path. It copies the option file while running, because that file is expected to be gone once
    // Dump returns. The output is written before the failure check, so a failing run also leaves a
    // partly finished dump behind.
    std::ofstream(tool) << "#!/bin/sh\n"
                           "rec=\"$FAKE_DUMP_REC\"\n"
                           ": > \"$rec/args\"\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$rec/args\"; done\n"
                           "prev=\n"
                           "for a in \"$@\"; do\n"
                           "  case \"$a\" in --defaults-extra-file=*) f=\"${a#--defaults-extra-file=}\";\n"
                           "    cp \"$f\" \"$rec/optfile\"; stat -c %a \"$f\" > \"$rec/optmode\";; esac\n"
                           "  if [ \"$prev\" = -r ]; then out=\"$a\"; fi; prev=\"$a\"\n"
                           "done\n"
                           "echo '-- fresh dump' > \"$out\"\n"
                           "if [ -n \"$FAKE_DUMP_FAIL\" ]; then echo 'mysqldump: Got error: 1045' >&2; exit 2; fi\n";
    // The shell script can be started by name only with its execute bit set.
    fs::permissions(tool, fs::perms::owner_all);
    // The old value is kept for TearDown and also appended after bin, since the script itself
    // needs cp and stat from there.
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_DUMP_REC", (dir_ / "rec").c_str(), 1);
    ::unsetenv("FAKE_DUMP_FAIL");
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("FAKE_DUMP_FAIL");
    fs::remove_all(dir_);
  }
  DumpParams Params() const {
    // The password holds a quote, a space, a backslash and a #, which an option file would misread
    // if written bare.
    return DumpParams{(dir_ / "home").string(), "school", "backup_user", "p\"w d\\x#1", "/run/test.sock"};
  }
  // Lists whatever is in home besides the finished dump, so an abandoned temporary file shows up.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ / "home")) {
      if (e.path().filename() != "school_backup.sql") out.push_back(e.path().string());
    }
    return out;
  }

  fs::path dir_;
  std::string old_path_;
};

TEST_F(FakeDumpTool, WritesThePrivateDumpWithThePasswordOnlyInAnOptionFile) {
  testsupport::LogCapture log;
  const fs::path target = dir_ / "home" / "school_backup.sql";
  std::ofstream(target) << "-- yesterday\n";
  ASSERT_TRUE(Dump(Params()));

  std::vector<std::string> args;
  std::istringstream in(ReadFile(dir_ / "rec" / "args"));
  for (std::string l; std::getline(in, l);) args.push_back(l);
  // One option file, two arguments each for user and socket, then -R, -r, the output path, -- and
  // the database name make ten.
  ASSERT_EQ(args.size(), 10u);
  EXPECT_TRUE(args[0].starts_with("--defaults-extra-file=")) << args[0];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 7),
            (std::vector<std::string>{"-u", "backup_user", "-S", "/run/test.sock", "-R", "-r"}));
  // The atomic writer's temporary file beside the target.
  EXPECT_TRUE(args[7].starts_with((dir_ / "home" / ".school_backup.sql.tmp-").string())) << args[7];
  // The -- ends the options, so a database name that begins with a dash is still taken as a name.
  EXPECT_EQ(args[8], "--");
  EXPECT_EQ(args[9], "school");

  // Quote and backslash are escaped, while the space and # stand unchanged inside the quotes.
  EXPECT_EQ(ReadFile(dir_ / "rec" / "optfile"), "[client]\npassword=\"p\\\"w d\\\\x#1\"\n");
  EXPECT_EQ(ReadFile(dir_ / "rec" / "optmode"), "600\n");
  EXPECT_FALSE(fs::exists(args[0].substr(std::string("--defaults-extra-file=").size())));

  EXPECT_EQ(ReadFile(target), "-- fresh dump\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(log.Count("[MIDDLEWARE-DB] backup school stored success"), 1);
  EXPECT_EQ(log.All().find("p\"w"), std::string::npos);
}

TEST_F(FakeDumpTool, FailedDumpKeepsYesterdaysFile) {
  testsupport::LogCapture log;
  const fs::path target = dir_ / "home" / "school_backup.sql";
  std::ofstream(target) << "-- yesterday\n";
  ::setenv("FAKE_DUMP_FAIL", "1", 1);
  auto st = Dump(Params());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("exit status 2"), std::string::npos) << st.error().Text();
  // The script had already written its output before exiting with 2, so the old content shows that
  // a failed run never reaches the target.
  EXPECT_EQ(ReadFile(target), "-- yesterday\n");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(log.Count({"[MIDDLEWARE-DB] shell run failed (mysqldump --defaults-extra-file=", "Got error: 1045"}), 1);
  EXPECT_EQ(log.All().find("p\"w"), std::string::npos);
}

TEST_F(FakeDumpTool, MissingToolOrUnusableNameFails) {
  testsupport::LogCapture log;
  auto p = Params();
  p.tool = "stelvo-no-such-dump-tool";
  EXPECT_FALSE(Dump(p));
  EXPECT_EQ(log.Count("shell run failed (stelvo-no-such-dump-tool"), 1);
  p = Params();
  // The database name becomes part of the dump's file name, so this one would lead out of the home
  // directory.
  p.database = "../etc";
  EXPECT_FALSE(Dump(p));
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace framework::middleware::db
