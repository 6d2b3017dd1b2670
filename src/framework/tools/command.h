#pragma once
// Running a program with captured output, without a shell: the program name
// is looked up in PATH and every argument reaches it unchanged.
//
// Code that runs programs takes a CommandRunner (or uses DefaultRunner()), so
// tests can put a recorder in place of the real runner.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace framework::tools {

enum class OutputMode {
  kSeparate,  // standard output and standard error each in a buffer of its own
  kMerged,    // both into one buffer, in the order written
};

// A change to the child's environment: a value sets the variable, none
// removes it.
struct EnvEntry {
  std::string name;
  std::optional<std::string> value;
};

struct RunOptions {
  OutputMode mode = OutputMode::kSeparate;
  // Applied in order over this process's environment.
  std::vector<EnvEntry> env;
  // When not negative, the child's standard output goes to this descriptor
  // (a file being written) instead of being captured; standard error is
  // still captured, into `err`, or `out` in kMerged mode.
  int stdout_fd = -1;
};

struct CommandResult {
  std::string out;    // standard output, or both streams in kMerged mode
  std::string err;    // standard error (empty in kMerged mode)
  int exit_code = 0;  // the exit status; -1 when a signal ended the program
  int signal = 0;     // the signal that ended the program, else 0
  bool core_dumped = false;

  bool Success() const { return signal == 0 && exit_code == 0; }
  // "exit status 1", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string StatusText() const;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs the program with standard input from /dev/null and waits for it.
  // Fails only when it cannot be started or waited for; a non-zero exit is
  // a result.
  virtual framework::errors::Result<CommandResult> Run(const std::string& program, const std::vector<std::string>& args,
                                                       const RunOptions& options) = 0;
  // The same with both streams captured and the environment unchanged.
  framework::errors::Result<CommandResult> Run(const std::string& program, const std::vector<std::string>& args,
                                               OutputMode mode) {
    RunOptions options;
    options.mode = mode;
    return Run(program, args, options);
  }

  // Standard output when the program exits with status 0; otherwise the error
  // "Cmd get output err: <cause>, err msg: <stderr>, path = <program>, args = [<args>]".
  framework::errors::Result<std::string> Output(const std::string& program, const std::vector<std::string>& args);
  // Both streams merged; fails only when the program cannot be started.
  framework::errors::Result<CommandResult> Combined(const std::string& program, const std::vector<std::string>& args);
};

// The real runner: posix_spawnp, both pipes read concurrently through poll so
// a child filling either pipe never blocks us.
//
// With a time limit, the program runs in a process group of its own; when the
// limit passes, the whole group is killed (a shell's children too) and the run
// fails with "command timed out after <limit>". Zero means no limit.
class SystemRunner final : public CommandRunner {
 public:
  explicit SystemRunner(std::chrono::milliseconds time_limit = std::chrono::milliseconds::zero())
      : time_limit_(time_limit) {}

  using CommandRunner::Run;
  framework::errors::Result<CommandResult> Run(const std::string& program, const std::vector<std::string>& args,
                                               const RunOptions& options) override;

 private:
  std::chrono::milliseconds time_limit_;
};

// The process-wide runner: the real one unless a test installed another.
std::shared_ptr<CommandRunner> DefaultRunner();

// Installs a runner as the process-wide one while in scope (tests).
class ScopedDefaultRunner {
 public:
  explicit ScopedDefaultRunner(std::shared_ptr<CommandRunner> runner);
  ~ScopedDefaultRunner();
  ScopedDefaultRunner(const ScopedDefaultRunner&) = delete;
  ScopedDefaultRunner& operator=(const ScopedDefaultRunner&) = delete;

 private:
  std::shared_ptr<CommandRunner> previous_;
};

// DefaultRunner()->Output(name, args).
framework::errors::Result<std::string> ShellExecWithResult(const std::string& name,
                                                           const std::vector<std::string>& args);
// DefaultRunner()->Combined(name, args).
framework::errors::Result<CommandResult> ShellExecCombined(const std::string& name,
                                                           const std::vector<std::string>& args);

}  // namespace framework::tools
