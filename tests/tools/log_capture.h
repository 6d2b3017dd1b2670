#pragma once
// Collects the messages written to the process log while in scope.
#include <mutex>
#include <string>
#include <vector>

#include "framework/utils/log/log.h"

namespace toolstest {

class LogCapture {
 public:
  LogCapture() {
    framework::log::SetTerminal(false);
    framework::log::SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() {
    framework::log::ResetOutput();
    framework::log::SetTerminal(std::nullopt);
  }
  // "level=warning msg=..." parts of each line, the message unquoted.
  std::vector<std::string> Messages(std::string_view level) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    const std::string tag = "level=" + std::string(level) + " msg=";
    for (const auto& line : lines_) {
      auto at = line.find(tag);
      if (at == std::string::npos) continue;
      std::string_view msg(line);
      msg.remove_prefix(at + tag.size());
      if (msg.ends_with('\n')) msg.remove_suffix(1);
      out.push_back(Unquote(msg));
    }
    return out;
  }

 private:
  static std::string Unquote(std::string_view v) {
    if (v.size() < 2 || v.front() != '"') return std::string(v);
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) {
        char c = v[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        out += v[i];
      }
    }
    return out;
  }
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace toolstest
