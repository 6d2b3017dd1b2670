#pragma once
// A CommandRunner for tests: records every call and answers from a script
// instead of starting programs. Install it in code under test through its
// constructor, or process-wide with framework::tools::ScopedDefaultRunner.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/tools/command.h"

namespace testsupport {

class RecordingRunner : public framework::tools::CommandRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    framework::tools::OutputMode mode;
    std::vector<framework::tools::EnvEntry> env;
    // "program arg1 arg2", for easy comparisons.
    std::string Line() const {
      std::string line = program;
      for (const auto& a : args) line += " " + a;
      return line;
    }
  };
  using Answer = framework::errors::Result<framework::tools::CommandResult>;

  // The answer for one command line ("program arg1 arg2"); each call of that
  // line takes the next queued answer, the last one repeats.
  void On(const std::string& line, Answer answer) {
    std::lock_guard lock(mu_);
    script_[line].push_back(std::move(answer));
  }
  // Shorthand: the line prints `out` and exits with `exit_code`.
  void OnOutput(const std::string& line, std::string out, int exit_code = 0, std::string err = {}) {
    framework::tools::CommandResult r;
    r.out = std::move(out);
    r.err = std::move(err);
    r.exit_code = exit_code;
    On(line, r);
  }
  // The answer for lines without a script entry (default: success, no output).
  void OnOther(Answer answer) {
    std::lock_guard lock(mu_);
    other_ = std::move(answer);
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& c : Calls()) out.push_back(c.Line());
    return out;
  }

  using framework::tools::CommandRunner::Run;
  Answer Run(const std::string& program, const std::vector<std::string>& args,
             const framework::tools::RunOptions& options) override {
    const auto mode = options.mode;
    std::lock_guard lock(mu_);
    calls_.push_back({program, args, mode, options.env});
    auto it = script_.find(calls_.back().Line());
    if (it == script_.end()) return other_;
    Answer answer = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    // In merged mode the scripted error text is part of the one output.
    if (answer && mode == framework::tools::OutputMode::kMerged) {
      answer->out += answer->err;
      answer->err.clear();
    }
    return answer;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Answer>> script_;
  Answer other_ = framework::tools::CommandResult{};
  std::vector<Call> calls_;
};

}  // namespace testsupport
