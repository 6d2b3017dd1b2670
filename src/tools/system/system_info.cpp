/*
 * Builds the system-information list by running through the sources in a fixed order: release
 * text, time zone, clock, host, CPU, memory, swap, disks and sessions. Numbers come from the
 * readers in host_stats, while the time zone and disk usage come from parsing command output.
 * SystemInfo appends each fact as soon as it is known, and an early return on failure drops the
 * facts gathered so far. DiskInfoTargetPath uses the same df parsing for a single path. Both reach
 * commands through a CommandRunner, which a caller can replace.
 */
#include "tools/system/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <thread>

#include "framework/tools/datetime.h"
#include "framework/tools/errno_text.h"
#include "framework/tools/strings.h"
#include "framework/utils/json/fields.h"
#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "tools/os_release.h"
#include "tools/system/host_stats.h"

namespace tools::system {

namespace log = framework::log;
using framework::errors::Error;
using framework::errors::Fail;

namespace {

constexpr double kMiB = 1048576.0;

double MiB(std::uint64_t bytes) { return static_cast<double>(bytes) / kMiB; }
constexpr std::string_view kFallbackTimezone = "Asia/Shanghai";

std::shared_ptr<framework::tools::CommandRunner> RunnerOr(std::shared_ptr<framework::tools::CommandRunner> runner) {
  return runner ? std::move(runner) : framework::tools::DefaultRunner();
}

// The result has at least one entry, and text ending in a newline yields an empty last one:
// "a\nb\n" gives "a", "b" and "". Callers must therefore expect a blank line at the end.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Runs of blanks count as one separator, which suits df's padded columns; a blank line gives no
// fields.
std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(std::move(f));
  return out;
}

// The group's failure text filled with the cause's message (not kept as cause).
std::unexpected<Error> GroupFailed(std::string_view text, const Error& cause) {
  return Fail(fmt::format("{}: {}", text, cause.Text()));
}

std::string Timezone(framework::tools::CommandRunner& runner) {
  auto out = runner.Output("timedatectl", {"status"});
  if (!out) {
    // A failed command is logged and replaced by the fallback, so a host without timedatectl still
    // gets its list. Output of an unexpected shape falls back too, but without a log line.
    log::Errorf("获取时区失败: {}", out.error());
    return std::string(kFallbackTimezone);
  }
  auto lines = SplitLines(*out);
  if (lines.size() < 4) return std::string(kFallbackTimezone);
  // The zone is found by position, as the fourth line, and not by its label. "Time zone:
  // Europe/Berlin (CET, +0100)" gives "Europe/Berlin (CET, +0100)".
  const std::string& line = lines[3];
  auto first = line.find(':');
  if (first == std::string::npos) return std::string(kFallbackTimezone);
  auto second = line.find(':', first + 1);
  // The value ends at a second colon if there is one, otherwise at the end of the line.
  auto len = second == std::string::npos ? std::string::npos : second - first - 1;
  return std::string(framework::tools::Trim(std::string_view(line).substr(first + 1, len), " \t\r\n"));
}

std::string MemoryText(const MemoryStat& m) {
  // One MB here is 1048576 bytes, so 1572864 bytes print as 1.50.
  return fmt::format("总共：{:.2f} MB，已用：{:.2f} MB，空闲：{:.2f} MB", MiB(m.total), MiB(m.used), MiB(m.free));
}

}  // namespace

// Custom: "value" holds whichever type the entry carries.
void to_json(nlohmann::ordered_json& j, const KeyVal& v) {
  j = nlohmann::ordered_json::object();
  j["key"] = v.key;
  // The visitor assigns the held type itself, so a text becomes a JSON string, a list an array and
  // an integer a number.
  std::visit([&](const auto& value) { j["value"] = value; }, v.value);
  j["label"] = v.label;
}

// Sizes and the percentage go out as the text df printed, not as numbers.
FIELDS(DiskUsage) {
  f("path", v.path);
  f("total", v.total);
  f("free", v.free);
  f("used", v.used);
  f("percent", v.percent);
}
JSON_TO(DiskUsage)

std::string FormatTime(std::int64_t seconds_since_1970, const framework::tools::Zone& zone) {
  return framework::tools::GetDatetimeStrFromTimestamp(seconds_since_1970, zone);
}

Result<std::vector<KeyVal>> SystemInfo(const request::Context&, const HostSources& sources) {
  auto runner = RunnerOr(sources.runner);
  // An injected clock replaces the system clock for the server time alone; the other times come
  // from the files read below.
  auto now = sources.now ? sources.now() : std::chrono::system_clock::now();
  std::vector<KeyVal> list;

  list.push_back({"software_version", sources.software_version, "软件版本"});
  list.push_back({"timezone", Timezone(*runner), "时区"});
  list.push_back({"server_time",
                  FormatTime(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()),
                  "服务器时间"});

  // Host information.
  struct utsname uts {};
  if (uname(&uts) != 0) return GroupFailed("获取主机信息失败", Error(framework::tools::ErrnoText(errno)));
  auto boot = ReadBootTime(sources.proc);
  if (!boot) return GroupFailed("获取主机信息失败", boot.error());
  auto release = GetOSReleaseInfo(sources.os_release);
  // gethostname gets one byte less than the array holds, so the zeroed last byte still ends the
  // text if a long name is cut without a terminator.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0)
    return GroupFailed("获取主机信息失败", Error(framework::tools::ErrnoText(errno)));
  list.push_back({"os", fmt::format("{} {} {}", framework::tools::ToLower(uts.sysname), release.name, release.version),
                  "操作系统"});
  list.push_back({"host", std::string(host), "主机名"});
  list.push_back({"booted_at", FormatTime(*boot), "启动时间"});

  // CPU: times since boot, then the use over one sample.
  auto times = ReadCpuTimes(sources.proc);
  if (!times) return GroupFailed("获取 CPU 信息失败", times.error());
  // A reference into `times`, which therefore has to stay alive and unchanged until the percentage
  // is worked out.
  const CpuTimes& before = *times;
  // The counters only tell totals since boot, so current use needs a second reading. The calling
  // thread blocks here for the whole sample; with a sample of zero both readings may be equal, and
  // the use then shows as 0.
  std::this_thread::sleep_for(sources.cpu_sample);
  auto after = ReadCpuTimes(sources.proc);
  if (!after) return GroupFailed("获取 CPU 使用率失败", after.error());
  // User, system and idle are seconds since boot from the first reading; only the last number
  // describes the sample.
  list.push_back({"cpu",
                  fmt::format("用户：{:.2f}，系统：{:.2f}，空闲：{:.2f}，使用率：{:.2f} %", times->user, times->system,
                              times->idle, CpuPercent(before, *after)),
                  "CPU 负载"});

  auto memory = ReadVirtualMemory(sources.proc);
  if (!memory) return GroupFailed("获取内存信息失败", memory.error());
  list.push_back({"memory", MemoryText(*memory), "内存总量"});
  // Swap reads meminfo again, so its figures may be from a slightly later moment than the memory
  // entry.
  auto swap = ReadSwap(sources.proc);
  if (!swap) return GroupFailed("获取交换分区信息失败", swap.error());
  list.push_back({"swap_memory", MemoryText(*swap), "交换分区"});

  auto df = runner->Output("df", {"-h"});
  if (!df) return GroupFailed("获取磁盘信息失败", df.error());
  std::vector<std::string> disks;
  auto df_lines = SplitLines(*df);
  // Starts at 1 to pass over df's header line.
  for (std::size_t i = 1; i < df_lines.size(); ++i) {
    auto f = Fields(df_lines[i]);
    // Drops the blank line SplitLines leaves at the end, which would otherwise be indexed out of
    // range below.
    if (f.size() < 6) continue;
    // The df columns are device, size, used, available, percentage and mount point, hence f[5] in
    // second place.
    disks.push_back(fmt::format("设备：{}，挂载点：{}，总共：{}，已用：{}，剩余：{}，使用率：{}", f[0], f[5], f[1],
                                f[2], f[3], f[4]));
  }
  list.push_back({"disk", std::move(disks), "磁盘使用"});

  auto counters = ReadDiskCounters(sources.proc);
  if (!counters) return GroupFailed("获取磁盘 IO 信息失败", counters.error());
  std::vector<std::string> io;
  // The figures are totals since boot, not rates, and partitions appear beside their disks as the
  // kernel lists them.
  for (const auto& c : *counters) {
    io.push_back(
        fmt::format("磁盘：{}，读取：{:.2f} MB，写入：{:.2f} MB", c.name, MiB(c.read_bytes), MiB(c.write_bytes)));
  }
  list.push_back({"disk_io", std::move(io), "磁盘读写"});

  auto sessions = ReadUserSessions(sources.utmp);
  if (!sessions) return GroupFailed("获取用户信息失败", sessions.error());
  // With nobody logged in the entry is still added, holding an empty list.
  std::vector<std::string> users;
  for (const auto& s : *sessions) {
    users.push_back(fmt::format("用户：{}，登录设备：Host: {}，登录时间：{}", s.user, s.host, FormatTime(s.started)));
  }
  list.push_back({"users", std::move(users), "用户信息"});
  return list;
}

Result<DiskUsage> DiskInfoTargetPath(const std::string& path, std::shared_ptr<framework::tools::CommandRunner> runner) {
  // A path starting with "-" would be read as an option of df.
  const std::string arg = !path.empty() && path.front() == '-' ? "./" + path : path;
  auto out = RunnerOr(std::move(runner))->Output("df", {"-h", arg});
  if (!out) return GroupFailed("获取磁盘信息失败", out.error());
  auto lines = SplitLines(*out);
  // Output holding just a header and its newline still counts as two lines; the field check below
  // catches that case.
  if (lines.size() < 2) return Fail("获取磁盘信息失败: df printed no usage line");
  auto f = Fields(lines[1]);
  if (f.size() < 6) return Fail(fmt::format("获取磁盘信息失败: unreadable df line \"{}\"", lines[1]));
  // The order follows the members of DiskUsage, where free comes before used, so f[3] precedes
  // f[2].
  return DiskUsage{f[5], f[1], f[3], f[2], f[4]};
}

}  // namespace tools::system
