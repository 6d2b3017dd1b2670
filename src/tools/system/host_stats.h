#pragma once
// Host statistics read from the kernel's files: CPU times, memory, swap,
// disk counters, boot time and the logged-in user sessions.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace tools::system {

using framework::errors::Result;

// Seconds summed over all CPUs since boot.
struct CpuTimes {
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  double Total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
  double Busy() const { return Total() - idle - iowait; }
};

struct MemoryStat {
  std::uint64_t total = 0, used = 0, free = 0;  // bytes
};

struct DiskCounters {
  std::string name;
  std::uint64_t read_bytes = 0, write_bytes = 0;
};

struct UserSession {
  std::string user;
  std::string host;
  std::int64_t started = 0;  // seconds since 1970
};

// The "cpu" line of <proc>/stat.
Result<CpuTimes> ReadCpuTimes(const std::filesystem::path& proc);
// CPU use in percent between two samples.
double CpuPercent(const CpuTimes& before, const CpuTimes& after);
// "btime" of <proc>/stat.
Result<std::int64_t> ReadBootTime(const std::filesystem::path& proc);
// Virtual memory (used = total - free - buffers - cache) and swap, from <proc>/meminfo.
Result<MemoryStat> ReadVirtualMemory(const std::filesystem::path& proc);
Result<MemoryStat> ReadSwap(const std::filesystem::path& proc);
// Every line of <proc>/diskstats (sectors of 512 bytes).
Result<std::vector<DiskCounters>> ReadDiskCounters(const std::filesystem::path& proc);
// The user sessions of a utmp file; a missing file means no sessions.
Result<std::vector<UserSession>> ReadUserSessions(const std::filesystem::path& utmp);

}  // namespace tools::system
