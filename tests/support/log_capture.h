#pragma once
// Captures the process log for the lifetime of the object; given `throw_on`,
// a line holding it is captured and then thrown from the log call (a sink
// that fails), so tests can show what a throw at that point leaves held.
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/log/log.h"

namespace testsupport {

class LogCapture {
 public:
  explicit LogCapture(framework::log::Level level = framework::log::Level::Debug, std::string throw_on = {})
      : previous_(framework::log::GetLevel()), throw_on_(std::move(throw_on)) {
    framework::log::SetLevel(level);
    framework::log::SetOutput([this](std::string_view line) {
      {
        std::lock_guard lock(mu_);
        lines_.emplace_back(line);
      }
      if (!throw_on_.empty() && line.find(throw_on_) != std::string_view::npos)
        throw std::runtime_error("log sink failed");
    });
  }
  ~LogCapture() {
    framework::log::ResetOutput();
    framework::log::SetLevel(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Lines that hold every one of the parts.
  int Count(std::initializer_list<std::string_view> parts) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return std::all_of(parts.begin(), parts.end(),
                         [&](std::string_view p) { return l.find(p) != std::string::npos; });
    }));
  }
  int Count(std::string_view part) const { return Count({part}); }
  std::string All() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l;
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  framework::log::Level previous_;
  const std::string throw_on_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
