// Host information from fake kernel files and fake host commands, and the
// real host's facts where the result can be checked against the host.
#include "tools/system/system_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "support/recording_runner.h"
#include "tools/system/host_stats.h"

namespace fs = std::filesystem;
namespace sys = tools::system;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// The stream is a temporary, closed at the end of its statement. A script is therefore fully
// written and no longer open for writing before it is run.
void WriteFile(const fs::path& p, const std::string& text, bool executable = false) {
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Gives both forms of a value as a list: a list as it is, a single text as a list of one.
std::vector<std::string> Texts(const sys::KeyVal& kv) {
  if (auto* list = std::get_if<std::vector<std::string>>(&kv.value)) return *list;
  return {std::get<std::string>(kv.value)};
}

// For facts with a single text only; std::get throws if the value is a list.
std::string Text(const sys::KeyVal& kv) { return std::get<std::string>(kv.value); }

// A temporary directory with fake /proc files, a utmp file and a bin folder
// for fake commands; PATH is restored on exit.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test programs running at the same time, and the counter separates
    // tests within one process.
    root_ = fs::temp_directory_path() / fmt::format("stelvo-system-{}-{}", getpid(), counter_++);
    fs::create_directories(root_ / "proc");
    fs::create_directories(root_ / "bin");
    // PATH may be unset, and a std::string must not be built from null. The text is copied because
    // later setenv calls may replace the original.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // These counters never change between two samples, so the CPU usage comes out as 0.00 %. The
    // btime line supplies the boot time.
    WriteFile(root_ / "proc" / "stat",
              "cpu  12345 7 6789 100000 11 0 3 0 0 0\ncpu0 12345 7 6789 100000 11 0 3 0 0 0\n"
              "intr 1\nbtime 1700000000\nprocesses 10\n");
    // Used memory is total minus free, buffers and cache: 2097152 - 524288 - 262144 = 1310720 kB,
    // or 1280 MB. Used swap is 1048576 - 786432 = 262144 kB, or 256 MB.
    WriteFile(root_ / "proc" / "meminfo",
              "MemTotal:        2097152 kB\nMemFree:          524288 kB\nMemAvailable:    900000 kB\n"
              "Buffers:               0 kB\nCached:           262144 kB\nSReclaimable:          0 kB\n"
              "SwapTotal:       1048576 kB\nSwapFree:         786432 kB\n");
    // Sectors are 512 bytes: 2048 read sectors are 1 MB and 4096 written ones 2 MB for sda, while
    // 1024 read sectors are 0.5 MB for sda1.
    WriteFile(root_ / "proc" / "diskstats",
              "   8       0 sda 100 0 2048 0 50 0 4096 0 0 0 0 0 0 0 0 0 0\n"
              "   8       1 sda1 10 0 1024 0 5 0 0 0 0 0 0 0 0 0 0 0 0\n");
    WriteUtmp();
    // The zone is read from the fourth line, after its colon, so the order of these lines matters.
    WriteFile(root_ / "bin" / "timedatectl",
              "#!/bin/sh\nprintf '%s\\n' '               Local time: Wed 2026-12-16 12:00:00 CST' "
              "'           Universal time: Wed 2026-12-16 04:00:00 UTC' "
              "'                 RTC time: Wed 2026-12-16 04:00:00' "
              "'                Time zone: Asia/Shanghai (CST, +0800)' "
              "'System clock synchronized: yes'\n",
              true);
    // One mount point contains a blank and the last row has a single field; the first is reported
    // with a shortened path, the second not at all.
    WriteFile(root_ / "bin" / "df",
              "#!/bin/sh\nprintf '%s\\n' 'Filesystem      Size  Used Avail Use% Mounted on' "
              "'/dev/sda1        20G  9.0G   10G  48% /' "
              "'/dev/sdb1       100G   50G   50G  50% /media/usb disk' "
              "'tmpfs' \n",
              true);
    sources_.proc = root_ / "proc";
    sources_.utmp = root_ / "utmp";
    sources_.os_release = root_ / "os-release";
    WriteFile(sources_.os_release, "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n");
    // Runs real processes, so tests that rely on the scripts in bin must first point PATH there.
    sources_.runner = std::make_shared<framework::tools::SystemRunner>();
    // A short sample keeps the tests quick; the real-host test below waits for the default of at
    // least one second.
    sources_.cpu_sample = std::chrono::milliseconds(10);
  }

  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    // A test may install a log sink that refers to its local variables, so the sink must be gone
    // before later tests log anything.
    framework::log::ResetOutput();
    fs::remove_all(root_);
  }

  void WriteUtmp() {
    std::ofstream out(root_ / "utmp", std::ios::binary);
    // Writes raw records in the host's own struct layout. The record starts zeroed, and snprintf
    // cuts long texts to fit the fields.
    auto add = [&](short type, const char* user, const char* host, std::int32_t when) {
      struct utmp u {};
      u.ut_type = type;
      std::snprintf(u.ut_user, sizeof u.ut_user, "%s", user);
      std::snprintf(u.ut_host, sizeof u.ut_host, "%s", host);
      u.ut_tv.tv_sec = when;
      out.write(reinterpret_cast<const char*>(&u), sizeof u);
    };
    add(USER_PROCESS, "teacher", "10.0.0.7", 1700000100);
    // The session that has ended must not be reported, while the root login with an empty host
    // must be.
    add(DEAD_PROCESS, "gone", "10.0.0.8", 1700000200);
    add(USER_PROCESS, "root", "", 1700000300);
  }

  // Only the commands in that folder are found.
  void UsePathOf(const fs::path& dir) { setenv("PATH", dir.c_str(), 1); }

  // Shared by all tests of the fixture, so each SetUp gets a new directory number.
  static inline int counter_ = 0;
  fs::path root_;
  std::string old_path_;
  sys::HostSources sources_;
};

TEST_F(HostFixture, TwelveFactsInOrderWithTheirLabelsAndTexts) {
  UsePathOf(root_ / "bin");
  auto info = sys::SystemInfo({}, sources_);
  ASSERT_TRUE(info) << info.error().Text();
  std::vector<std::string> keys, labels;
  for (const auto& kv : *info) {
    keys.push_back(kv.key);
    labels.push_back(kv.label);
  }
  // The order is part of the contract: the checks below, and those in later tests, pick facts by
  // index.
  EXPECT_THAT(keys, ElementsAre("software_version", "timezone", "server_time", "os", "host", "booted_at", "cpu",
                                "memory", "swap_memory", "disk", "disk_io", "users"));
  EXPECT_THAT(labels, ElementsAre("软件版本", "时区", "服务器时间", "操作系统", "主机名", "启动时间", "CPU 负载",
                                  "内存总量", "交换分区", "磁盘使用", "磁盘读写", "用户信息"));
  const auto& v = *info;
  EXPECT_EQ(Text(v[1]), "Asia/Shanghai (CST, +0800)");
  // The server time comes from the running clock, so only its form can be checked.
  EXPECT_TRUE(std::regex_match(Text(v[2]), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << Text(v[2]);
  // Only the end comes from the fake os-release file; what precedes it depends on the host.
  EXPECT_THAT(Text(v[3]), ::testing::EndsWith(" Ubuntu 22.04"));
  char host[256] = {};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
  // cut.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(Text(v[4]), host);
  // The expected text uses the same formatter, so the check holds in whatever zone the host is set
  // to.
  EXPECT_EQ(Text(v[5]), sys::FormatTime(1700000000));
  // CPU counters are in clock ticks. With 100 ticks per second, 12345 ticks would show as 123.45
  // seconds.
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  EXPECT_EQ(Text(v[6]), fmt::format("用户：{:.2f}，系统：{:.2f}，空闲：{:.2f}，使用率：0.00 %", 12345 / tick,
                                    6789 / tick, 100000 / tick));
  EXPECT_EQ(Text(v[7]), "总共：2048.00 MB，已用：1280.00 MB，空闲：512.00 MB");
  EXPECT_EQ(Text(v[8]), "总共：1024.00 MB，已用：256.00 MB，空闲：768.00 MB");
  // A mount point with a blank splits into more fields: fields 1 to 6 as they come.
  EXPECT_THAT(Texts(v[9]),
              ElementsAre("设备：/dev/sda1，挂载点：/，总共：20G，已用：9.0G，剩余：10G，使用率：48%",
                          "设备：/dev/sdb1，挂载点：/media/usb，总共：100G，已用：50G，剩余：50G，使用率：50%"));
  // The order of the devices is left open here, unlike that of the df rows above.
  EXPECT_THAT(Texts(v[10]), ::testing::UnorderedElementsAre("磁盘：sda，读取：1.00 MB，写入：2.00 MB",
                                                            "磁盘：sda1，读取：0.50 MB，写入：0.00 MB"));
  EXPECT_THAT(
      Texts(v[11]),
      ElementsAre(fmt::format("用户：teacher，登录设备：Host: 10.0.0.7，登录时间：{}", sys::FormatTime(1700000100)),
                  fmt::format("用户：root，登录设备：Host: ，登录时间：{}", sys::FormatTime(1700000300))));

  // The JSON form: key, value, label; lists stay lists.
  framework::json::Json j = v[9];
  // The first 24 characters run through the opening quote of the first list item, which shows both
  // the key order and that the value is an array.
  EXPECT_EQ(framework::json::Dump(j).substr(0, 24), R"({"key":"disk","value":[")");
  EXPECT_TRUE(j["value"].is_array());
  // Comparing the dumped text also fixes the member order; sorted names would put label before
  // value.
  EXPECT_EQ(framework::json::Json(v[1]).dump(),
            R"j({"key":"timezone","value":"Asia/Shanghai (CST, +0800)","label":"时区"})j");
}

TEST_F(HostFixture, TimezoneFallsBackWhenTimedatectlIsMissingOrUnreadable) {
  std::vector<std::string> lines;
  // Captures log lines so the test can see that the fallback is reported, not silent.
  framework::log::SetOutput([&](std::string_view l) { lines.emplace_back(l); });
  fs::remove(root_ / "bin" / "timedatectl");
  // With only the bin folder on PATH, a timedatectl installed on the host cannot be found in place
  // of the removed script.
  UsePathOf(root_ / "bin");
  auto info = sys::SystemInfo({}, sources_);
  ASSERT_TRUE(info) << info.error().Text();
  // The fallback is the bare zone name, without the abbreviation and offset that timedatectl adds.
  EXPECT_EQ(Text((*info)[1]), "Asia/Shanghai");
  ASSERT_EQ(info->size(), 12u);
  bool logged = false;
  for (const auto& l : lines) logged = logged || l.find("获取时区失败: ") != std::string::npos;
  EXPECT_TRUE(logged);

  // Fewer than four lines, or a fourth line without a colon.
  for (std::string out : {"a\nb\n", "a\nb\nc\nno colon here\n"}) {
    auto runner = std::make_shared<testsupport::RecordingRunner>();
    runner->OnOutput("timedatectl status", out);
    // Only a header: a disk list without rows is no failure, so the call still succeeds and the
    // zone can be checked.
    runner->OnOutput("df -h", "Filesystem Size Used Avail Use% Mounted\n");
    sources_.runner = runner;
    auto r = sys::SystemInfo({}, sources_);
    ASSERT_TRUE(r);
    EXPECT_EQ(Text((*r)[1]), "Asia/Shanghai") << out;
  }
}

TEST_F(HostFixture, FailingGroupsFailTheWholeCall) {
  auto runner = std::make_shared<testsupport::RecordingRunner>();
  // Empty output here only triggers the zone fallback, so the failure below comes from df alone.
  runner->OnOutput("timedatectl status", "");
  runner->OnOutput("df -h", "", 1, "df: boom");
  sources_.runner = runner;
  auto r = sys::SystemInfo({}, sources_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), ::testing::StartsWith("获取磁盘信息失败: "));
  EXPECT_EQ(r.error().Cause(), nullptr);
  // The zone command runs before df, and no further command is started after the failure.
  EXPECT_THAT(runner->Lines(), ElementsAre("timedatectl status", "df -h"));

  runner = std::make_shared<testsupport::RecordingRunner>();
  runner->OnOutput("df -h", "Filesystem\n");
  sources_.runner = runner;
  struct Case {
    std::string file;
    std::string text;
  };
  // Files removed in one turn stay removed, so the order of the cases matters. The expected error
  // is that of the newest missing file, because its group is read before those of the files
  // removed earlier: host first, then memory, then disk I/O.
  for (const auto& c : std::vector<Case>{{"diskstats", "获取磁盘 IO 信息失败: "},
                                         {"meminfo", "获取内存信息失败: "},
                                         {"stat", "获取主机信息失败: "}}) {
    fs::remove(root_ / "proc" / c.file);
    auto failed = sys::SystemInfo({}, sources_);
    ASSERT_FALSE(failed) << c.file;
    EXPECT_THAT(failed.error().Text(), ::testing::StartsWith(c.text)) << c.file;
  }
}

// A boot time that is no number is the host group's failure, never a throw.
TEST_F(HostFixture, MalformedBootTimeFailsTheHostGroup) {
  UsePathOf(root_ / "bin");
  // The cases are no digits, a letter before, a letter after, twenty digits that exceed a 64-bit
  // integer, and a lone sign.
  for (std::string line : {"btime \n", "btime x17\n", "btime 17x\n", "btime 99999999999999999999\n", "btime -\n"}) {
    SCOPED_TRACE(line);
    // The cpu line is well formed, so only the btime line can cause the failure.
    WriteFile(root_ / "proc" / "stat", "cpu  1 2 3 4 5 6 7 8 0 0\n" + line);
    auto boot = sys::ReadBootTime(root_ / "proc");
    ASSERT_FALSE(boot);
    EXPECT_THAT(boot.error().Text(), HasSubstr("btime"));
    // The same bad value must also surface through the full call, under the host group's message.
    auto info = sys::SystemInfo({}, sources_);
    ASSERT_FALSE(info);
    EXPECT_THAT(info.error().Text(), ::testing::StartsWith("获取主机信息失败: "));
  }
  // Extra blanks around the number are accepted; only other characters make it malformed.
  WriteFile(root_ / "proc" / "stat", "cpu  1 2 3 4 5 6 7 8 0 0\nbtime  1700000001 \n");
  EXPECT_EQ(sys::ReadBootTime(root_ / "proc"), 1700000001);
}

TEST_F(HostFixture, MissingUtmpMeansNoSessions) {
  fs::remove(root_ / "utmp");
  UsePathOf(root_ / "bin");
  auto info = sys::SystemInfo({}, sources_);
  ASSERT_TRUE(info) << info.error().Text();
  // The fact is still present at its index and holds an empty list, so the twelve positions stay
  // the same.
  EXPECT_TRUE(Texts((*info)[11]).empty());
}

TEST(SystemInfoHost, RealHostGivesTwelveFacts) {
  auto start = std::chrono::steady_clock::now();
  // Default sources: the host's own files and commands, so only the form of the results and their
  // number can be checked.
  auto info = sys::SystemInfo({});
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));  // one CPU sample
  ASSERT_EQ(info->size(), 12u);
  EXPECT_TRUE(std::regex_match(Text((*info)[6]),
                               std::regex(R"(用户：\d+\.\d\d，系统：\d+\.\d\d，空闲：\d+\.\d\d，使用率：\d+\.\d\d %)")))
      << Text((*info)[6]);
  EXPECT_FALSE(Texts((*info)[9]).empty());
}

TEST(FormatTime, LocalTimeInTheFixedForm) {
  // The zone is passed explicitly, so the result does not depend on the host's setting.
  EXPECT_EQ(sys::FormatTime(0, framework::tools::Zone::Utc()), "1970-01-01 00:00:00");
  // In POSIX zone strings the sign is reversed: "CST-8" is eight hours ahead of UTC. 22:13:20 UTC
  // on November 14 therefore becomes 06:13:20 on the 15th.
  auto cst = framework::tools::Zone::Named("CST-8");
  ASSERT_TRUE(cst);
  EXPECT_EQ(sys::FormatTime(1700000000, *cst), "2023-11-15 06:13:20");
}

// ---- one path ----

TEST(DiskInfoTargetPath, RootMatchesTheHostsDf) {
  // The host's own df serves as the reference, so no sizes need to be written into the test.
  FILE* p = popen("df -h /", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // The output has been read to its end first; a zero status then confirms that df itself
  // succeeded.
  ASSERT_EQ(pclose(p), 0);
  // Skips the header line, leaving the row for the root file system.
  auto second = out.substr(out.find('\n') + 1);
  std::istringstream in(second);
  std::vector<std::string> f;
  for (std::string s; in >> s;) f.push_back(s);
  // Fields in order: device, size, used, available, use percentage and mount point.
  ASSERT_GE(f.size(), 6u);

  auto usage = sys::DiskInfoTargetPath("/");
  ASSERT_TRUE(usage) << usage.error().Text();
  EXPECT_EQ(usage->path, f[5]);
  EXPECT_EQ(usage->total, f[1]);
  EXPECT_EQ(usage->used, f[2]);
  EXPECT_EQ(usage->free, f[3]);
  EXPECT_EQ(usage->percent, f[4]);
}

TEST(DiskInfoTargetPath, ParsesTheSecondLineAndReportsFailures) {
  auto runner = std::make_shared<testsupport::RecordingRunner>();
  // The row names the mount point "/", and that is the path reported, not the "/data" that was
  // asked for.
  runner->OnOutput("df -h /data", "Filesystem Size Used Avail Use% Mounted on\n/dev/sda1 20G 9.0G 10G 48% /\n");
  auto ok = sys::DiskInfoTargetPath("/data", runner);
  ASSERT_TRUE(ok);
  EXPECT_EQ(framework::json::Json(*ok).dump(),
            R"({"path":"/","total":"20G","free":"10G","used":"9.0G","percent":"48%"})");

  // Three ways to fail: the command reports an error, the row has too few fields, or there is no
  // row after the header.
  runner->OnOutput("df -h /missing", "", 1, "df: /missing: No such file or directory");
  runner->OnOutput("df -h /short", "Filesystem Size\n/dev/sda1 20G\n");
  runner->OnOutput("df -h /one", "Filesystem Size Used Avail Use% Mounted on\n");
  for (std::string path : {"/missing", "/short", "/one"}) {
    auto r = sys::DiskInfoTargetPath(path, runner);
    ASSERT_FALSE(r) << path;
    EXPECT_THAT(r.error().Text(), ::testing::StartsWith("获取磁盘信息失败: ")) << path;
  }
  // A relative path that looks like an option still names a file.
  sys::DiskInfoTargetPath("-x", runner);
  // With "./" in front, df takes the argument as a file operand; the bare form would be parsed as
  // an option.
  EXPECT_EQ(runner->Lines().back(), "df -h ./-x");

  // No runner is passed here, so the failure comes from the host's real command and must carry the
  // same message prefix.
  auto real = sys::DiskInfoTargetPath("/no/such/path/at/all");
  ASSERT_FALSE(real);
  EXPECT_THAT(real.error().Text(), HasSubstr("获取磁盘信息失败: "));
}

}  // namespace
