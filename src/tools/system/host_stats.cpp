/*
 * Turns the kernel's text files and the binary utmp file into plain structs. The text readers load
 * a whole file first and parse that copy, while the session reader takes fixed-size records
 * straight from the stream. No state is kept between calls, so CPU use needs two ReadCpuTimes
 * samples some time apart, handed to CpuPercent with the older one first. A file that cannot be
 * opened comes back as an error naming the path.
 */
#include "tools/system/host_stats.h"

#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "framework/tools/errno_text.h"

namespace tools::system {

using framework::errors::Fail;

namespace {

Result<std::string> ReadFile(const std::filesystem::path& path) {
  // Cleared first so that a failed open does not report an errno left over from an earlier call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: {}", path.string(), framework::tools::ErrnoText(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "Key:   1234 kB" lines of meminfo, in bytes.
Result<std::map<std::string, std::uint64_t>> ReadMeminfo(const std::filesystem::path& proc) {
  auto text = ReadFile(proc / "meminfo");
  if (!text) return std::unexpected(text.error());
  std::map<std::string, std::uint64_t> out;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::uint64_t value = 0;
    std::string unit;
    // A line whose value does not start with a number is skipped and does not fail the file.
    if (!(rest >> value)) continue;
    rest >> unit;
    // "MemTotal: 2048 kB" is stored as 2097152. A line without a unit, such as a count of huge
    // pages, leaves `unit` empty and keeps its number as it is.
    out[line.substr(0, colon)] = unit == "kB" ? value * 1024 : value;
  }
  // MemTotal is the one key insisted on; the others may be absent and then count as 0 through
  // Value.
  if (!out.contains("MemTotal")) return Fail(fmt::format("no MemTotal in {}", (proc / "meminfo").string()));
  return out;
}

std::uint64_t Value(const std::map<std::string, std::uint64_t>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

Result<CpuTimes> ReadCpuTimes(const std::filesystem::path& proc) {
  auto text = ReadFile(proc / "stat");
  if (!text) return std::unexpected(text.error());
  std::istringstream in(*text);
  std::string label;
  double v[8] = {};
  in >> label;
  for (double& x : v) in >> x;
  // The eight columns must all parse, or the stream is in a failed state here. Later columns on
  // the line are not read; guest time, for one, is already counted by the kernel in user.
  if (label != "cpu" || !in) return Fail(fmt::format("no cpu line in {}", (proc / "stat").string()));
  // The kernel counts in clock ticks: at 100 ticks a second, 25000 ticks become 250 seconds. 100
  // also stands in when sysconf gives no usable rate.
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100);
  return CpuTimes{v[0] / tick, v[1] / tick, v[2] / tick, v[3] / tick,
                  v[4] / tick, v[5] / tick, v[6] / tick, v[7] / tick};
}

double CpuPercent(const CpuTimes& before, const CpuTimes& after) {
  const double total = after.Total() - before.Total();
  const double busy = after.Busy() - before.Busy();
  // Two equal samples would divide by zero, and a counter that went backwards would give a
  // negative share; both read as 0.
  if (total <= 0 || busy <= 0) return 0;
  // If 4 s passed over all CPUs and 1 s of it was busy, the result is 25. The cap matters when
  // idle or iowait shrinks between samples, since busy can then exceed total.
  return std::min(100.0, busy / total * 100);
}

Result<std::int64_t> ReadBootTime(const std::filesystem::path& proc) {
  auto text = ReadFile(proc / "stat");
  if (!text) return std::unexpected(text.error());
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("btime ", 0) != 0) continue;
    std::string_view digits = line;
    digits.remove_prefix(6);
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
    // from_chars takes no surrounding blanks, so both ends are trimmed by hand.
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t' || digits.back() == '\r'))
      digits.remove_suffix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the whole trimmed text: "1700000000x" is an error, not 1700000000.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
      return Fail(fmt::format("malformed btime \"{}\" in {}", line, (proc / "stat").string()));
    return value;
  }
  return Fail(fmt::format("no btime in {}", (proc / "stat").string()));
}

Result<MemoryStat> ReadVirtualMemory(const std::filesystem::path& proc) {
  auto m = ReadMeminfo(proc);
  if (!m) return std::unexpected(m.error());
  MemoryStat s;
  s.total = Value(*m, "MemTotal");
  s.free = Value(*m, "MemFree");
  const std::uint64_t cache = Value(*m, "Buffers") + Value(*m, "Cached") + Value(*m, "SReclaimable");
  // The values are unsigned, so the comparison must come first or the subtraction could wrap to a
  // huge number. With 8 GiB total, 2 GiB free and 3 GiB of cache, used is 3 GiB.
  s.used = s.total > s.free + cache ? s.total - s.free - cache : 0;
  return s;
}

Result<MemoryStat> ReadSwap(const std::filesystem::path& proc) {
  auto m = ReadMeminfo(proc);
  if (!m) return std::unexpected(m.error());
  MemoryStat s;
  s.total = Value(*m, "SwapTotal");
  s.free = Value(*m, "SwapFree");
  s.used = s.total > s.free ? s.total - s.free : 0;
  return s;
}

Result<std::vector<DiskCounters>> ReadDiskCounters(const std::filesystem::path& proc) {
  auto text = ReadFile(proc / "diskstats");
  if (!text) return std::unexpected(text.error());
  std::vector<DiskCounters> out;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string major, minor, name;
    std::uint64_t reads = 0, reads_merged = 0, sectors_read = 0, ms_reading = 0, writes = 0, writes_merged = 0,
                  sectors_written = 0;
    // Reading stops at the tenth column, so extra columns of newer kernels do no harm. A shorter
    // line is skipped.
    if (!(f >> major >> minor >> name >> reads >> reads_merged >> sectors_read >> ms_reading >> writes >>
          writes_merged >> sectors_written)) {
      continue;
    }
    out.push_back({name, sectors_read * 512, sectors_written * 512});
  }
  return out;
}

Result<std::vector<UserSession>> ReadUserSessions(const std::filesystem::path& utmp) {
  // Containers often have no utmp at all: nobody is logged in there.
  std::error_code ec;
  // An error while checking, such as a directory that may not be searched, is not taken as
  // absence; it falls through to the open below.
  if (!std::filesystem::exists(utmp, ec) && !ec) return std::vector<UserSession>{};
  errno = 0;
  std::ifstream in(utmp, std::ios::binary);
  if (!in) {
    return Fail(fmt::format("open {}: {}", utmp.string(), framework::tools::ErrnoText(errno)));
  }
  std::vector<UserSession> out;
  // The `struct` keyword is needed because the parameter `utmp` hides the type of the same name.
  struct utmp record {};
  // read succeeds for a complete record only, so a partial one at the end of the file ends the
  // loop unused.
  while (in.read(reinterpret_cast<char*>(&record), sizeof(record))) {
    if (record.ut_type != USER_PROCESS) continue;
    UserSession s;
    // A name that fills the whole array has no terminating null, so the length is bounded by the
    // array size.
    s.user.assign(record.ut_user, strnlen(record.ut_user, sizeof(record.ut_user)));
    s.host.assign(record.ut_host, strnlen(record.ut_host, sizeof(record.ut_host)));
    s.started = record.ut_tv.tv_sec;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tools::system
