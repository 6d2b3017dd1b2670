#pragma once
// The SQL log on standard output: one coloured entry per statement with its
// duration and row count, slow (>= 200 ms) and failed statements marked.
// Statements appear with their placeholders; bound values are never written,
// and neither is the server's error text (it can quote values).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tools::db {

class SqlLog {
 public:
  using Sink = std::function<void(std::string_view)>;
  static constexpr std::chrono::milliseconds kSlow{200};

  // Silent unless `enabled` ("showSql"); `sink` replaces standard output.
  explicit SqlLog(bool enabled, Sink sink = nullptr) : enabled_(enabled), sink_(std::move(sink)) {}

  bool Enabled() const { return enabled_; }
  void Statement(std::string_view sql, std::chrono::steady_clock::duration took, std::int64_t rows, bool failed) const;

 private:
  bool enabled_;
  Sink sink_;
};

}  // namespace tools::db
