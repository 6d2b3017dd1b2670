/*
 * Formats one entry for a statement and hands it to the sink or, without one, to standard output.
 * A disabled log returns before any formatting, so it costs almost nothing.
 */
#include "tools/db/sql_log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace tools::db {

namespace {
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kRed = "\x1b[31;1m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBlue = "\x1b[34;1m";
constexpr std::string_view kGreen = "\x1b[32m";

// Local time; localtime_r fills our own struct, where localtime would share one between threads.
std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}
}  // namespace

void SqlLog::Statement(std::string_view sql, std::chrono::steady_clock::duration took, std::int64_t rows,
                       bool failed) const {
  if (!enabled_) return;
  double ms = std::chrono::duration<double, std::milli>(took).count();
  std::string mark;
  // Failure wins over slowness: a failed statement of 300 ms shows only [error]. Exactly 200 ms
  // already counts as slow.
  if (failed) {
    mark = fmt::format(" {}[error]{}", kRed, kReset);
  } else if (took >= kSlow) {
    mark = fmt::format(" {}SLOW SQL >= {}ms{}", kRed, kSlow.count(), kReset);
  }
  std::string rows_text = failed ? "-" : std::to_string(rows);
  std::string line = fmt::format("\r\n{}{}{}{}\n{}[{:.3f}ms] {}[rows:{}]{} {}\n", kGreen, Now(), kReset, mark, kYellow,
                                 ms, kBlue, rows_text, kReset, sql);
  if (sink_) {
    // The line ends with this call, so a sink that keeps it must copy it.
    sink_(line);
    return;
  }
  size_t off = 0;
  // write may accept only part of the line, so the loop goes on from the offset. On an error the
  // rest is dropped and the caller is not told.
  while (off < line.size()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

}  // namespace tools::db
