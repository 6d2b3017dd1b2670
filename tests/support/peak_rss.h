#pragma once
// The test process's peak resident memory, to show that a request did not
// make the server hold what it was sent.
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace testsupport {

// A "<field>: <n> kB" line of /proc/self/status in KiB (0 when unreadable).
inline std::size_t StatusKiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoul(line.substr(field.size() + 1));
    }
  }
  return 0;
}

// "VmHWM": the peak since the last reset (0 when unreadable).
inline std::size_t PeakRssKiB() { return StatusKiB("VmHWM"); }

// Starts the peak over from the memory held now. False when the peak could
// not be read or was not reset: measured from a stale peak (an earlier test's
// larger one), any growth up to it would go unseen.
[[nodiscard]] inline bool ResetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t peak = PeakRssKiB();
  // Other threads may allocate between the two reads: a little slack.
  return peak > 0 && peak <= StatusKiB("VmRSS") + 4 * 1024;
}

}  // namespace testsupport
