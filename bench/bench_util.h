#pragma once
// Helpers shared by the HTTP benchmarks: running wrk and child processes.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>

namespace benchutil {

inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// Requests per second that wrk reports, or none.
inline std::optional<double> WrkRps(const std::string& output) {
  std::smatch m;
  static const std::regex re(R"(Requests/sec:\s+([0-9.]+))");
  if (!std::regex_search(output, m, re)) return std::nullopt;
  return std::stod(m[1].str());
}

}  // namespace benchutil
