#pragma once
// The test process's peak resident memory, to show that a request did not
// make the server hold what it was sent.
#include <cstddef>
#include <fstream>
#include <string>

namespace testsupport {

// "VmHWM" of /proc/self/status in KiB (0 when unreadable).
inline std::size_t PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// Starts the peak over from the memory held now.
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace testsupport
