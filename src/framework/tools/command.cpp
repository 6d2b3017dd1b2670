/*
 * Starts a program with posix_spawnp, collects its output through pipes and turns its wait status
 * into a CommandResult. SystemRunner::Run checks its inputs, builds the environment and argument
 * arrays, spawns, then calls Drain before Reap under one shared deadline; when that passes,
 * KillGroup ends the run. Output and Combined build on Run. The process-wide runner lives in one
 * slot guarded by a mutex, and the ShellExec functions go through it, so an installed replacement
 * receives their calls too.
 */
#include "framework/tools/command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/tools/errno_text.h"

extern char** environ;

namespace framework::tools {
namespace {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;

// Closes a descriptor once, on every path.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

framework::errors::Status MakePipe(Pipe& p) {
  int fds[2];
  // Close-on-exec so that programs started by other threads never inherit
  // our ends (a leaked write end would keep our read waiting forever).
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  p.read.Reset(fds[0]);
  p.write.Reset(fds[1]);
  return {};
}

using SteadyClock = std::chrono::steady_clock;

// Reads both pipes until each reaches its end; false when the deadline (if
// any) passes first.
framework::errors::Result<bool> Drain(int out_fd, std::string& out, int err_fd, std::string& err,
                                      std::optional<SteadyClock::time_point> deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  // A descriptor of -1, which Run passes for standard error in merged mode, is not counted, and
  // poll skips it.
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline) {
      // Rounded up so that 0.4 ms left waits 1 ms; rounding down would give 0 and report the
      // deadline as passed too early. The cap below keeps the wait within an int, and a longer one
      // goes round the loop again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("poll: " + ErrnoText(errno));
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe can show as a hang-up alone, and
      // read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof(buf));
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Fail("read: " + ErrnoText(errno));
      }
      if (got == 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(got));
    }
  }
  return true;
}

// Waits for the child; with a deadline, kills its process group when the
// deadline passes first. True when the child ended by itself.
framework::errors::Result<bool> Reap(pid_t pid, int& status, std::optional<SteadyClock::time_point> deadline) {
  for (;;) {
    // Without a deadline this blocks until the child ends. With one it returns 0 while the child
    // runs, so the deadline is set whenever control gets past the two checks below.
    pid_t got = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (got == pid) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail("wait: " + ErrnoText(errno));
    }
    if (SteadyClock::now() >= *deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Kills the group the child leads and collects the child.
void KillGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  // The killed child must still be collected, or it would stay a zombie. Call this only while Reap
  // has not succeeded, since the pid of a collected child can be reused by another process.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string LimitText(std::chrono::milliseconds limit) {
  // 2000 ms gives "2s", while 1500 ms gives "1500ms" instead of a rounded number of seconds.
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

std::string SignalName(int sig) {
  const char* name = ::sigdescr_np(sig);  // unlike strsignal, safe on any thread
  std::string text = name != nullptr ? name : fmt::format("signal {}", sig);
  // Written lower-case, as "signal: killed".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// This process's environment with the entries applied.
std::vector<std::string> ChildEnvironment(const std::vector<EnvEntry>& entries) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& entry : entries) {
    std::erase_if(env, [&](const std::string& kv) {
      // Testing for '=' right after the name demands a whole-name match: an entry for PATH drops
      // "PATH=/bin" but keeps "PATHS=x". As removal comes before adding, the last of several
      // entries with one name wins.
      return kv.size() > entry.name.size() && kv.starts_with(entry.name) && kv[entry.name.size()] == '=';
    });
    if (entry.value) env.push_back(entry.name + "=" + *entry.value);
  }
  return env;
}

std::mutex g_default_mu;
// Hold g_default_mu for as long as the returned reference is used.
std::shared_ptr<CommandRunner>& DefaultSlot() {
  static std::shared_ptr<CommandRunner> runner = std::make_shared<SystemRunner>();
  return runner;
}

}  // namespace

std::string CommandResult::StatusText() const {
  if (signal != 0) return "signal: " + SignalName(signal) + (core_dumped ? " (core dumped)" : "");
  return fmt::format("exit status {}", exit_code);
}

Result<CommandResult> SystemRunner::Run(const std::string& program, const std::vector<std::string>& args,
                                        const RunOptions& options) {
  // A NUL byte would silently cut an argument short.
  if (program.find('\0') != std::string::npos) return Fail("program name holds a NUL byte");
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return Fail("argument holds a NUL byte");
  }
  for (const auto& e : options.env) {
    // The length 2 is given because a view built from the literal alone would end at its NUL and
    // look for '=' only.
    if (e.name.empty() || e.name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        (e.value && e.value->find('\0') != std::string::npos)) {
      return Fail("environment entry holds '=' or a NUL byte");
    }
  }
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (!options.env.empty()) {
    env_text = ChildEnvironment(options.env);
    // Pointers are taken only once env_text is complete, since growth could move the strings. It
    // must then stay unchanged until the spawn returns.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const bool merged = options.mode == OutputMode::kMerged;
  // The output pipe is made even when stdout_fd takes standard output: merged mode still sends
  // standard error through it, and otherwise it reaches its end at once.
  Pipe out, err;
  if (auto r = MakePipe(out); !r) return Fail(r.error());
  if (!merged) {
    if (auto r = MakePipe(err); !r) return Fail(r.error());
  }

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, options.stdout_fd >= 0 ? options.stdout_fd : out.write.get(),
                                     STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, merged ? out.write.get() : err.write.get(), STDERR_FILENO);
  // The child starts with no blocked signals and default handlers, whatever
  // this process set up for its own shutdown handling.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&setup.attr, &none);
  ::posix_spawnattr_setsigdefault(&setup.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  const bool limited = time_limit_.count() > 0;
  if (limited) {
    // A group of its own, so a time-out reaches whatever the program started.
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&setup.attr, flags);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                          envp.empty() ? environ : envp.data());
  // The child has its own copies by now. Keeping ours open would stop Drain from ever seeing the
  // end of the pipes.
  out.write.Close();
  err.write.Close();
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return Fail(fmt::format("exec: \"{}\": {}", program, ErrnoText(rc)));

  std::optional<SteadyClock::time_point> deadline;
  // One deadline covers reading and waiting together: with a 10 s limit, 8 s spent in Drain leave
  // about 2 s for Reap.
  if (limited) deadline = SteadyClock::now() + time_limit_;
  auto timed_out = [&] {
    KillGroup(pid);
    return Fail(fmt::format("command timed out after {}", LimitText(time_limit_)));
  };

  CommandResult result;
  // Reading comes before waiting because a child blocked on a full pipe would not exit. Drain also
  // goes on while a process started by the child still holds a write end.
  auto drained = Drain(out.read.get(), result.out, merged ? -1 : err.read.get(), result.err, deadline);
  out.read.Close();
  err.read.Close();  // a child still writing then gets SIGPIPE instead of blocking
  if (drained && !*drained) return timed_out();

  int status = 0;
  auto reaped = Reap(pid, status, deadline);
  if (!reaped) return Fail(reaped.error());
  if (!*reaped) return timed_out();
  // A read failure is reported only now, so that Reap has collected the child first.
  if (!drained) return Fail(drained.error());
  if (WIFSIGNALED(status)) {
    // A signalled child has no exit status; -1 lies outside the 0 to 255 that WEXITSTATUS can
    // give.
    result.exit_code = -1;
    result.signal = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

Result<std::string> CommandRunner::Output(const std::string& program, const std::vector<std::string>& args) {
  auto failed = [&](const std::string& cause, const std::string& stderr_text) {
    return Fail(fmt::format("Cmd get output err: {}, err msg: {}, path = {}, args = [{}]", cause, stderr_text, program,
                            fmt::join(args, " ")));
  };
  // Standard error is kept apart so that it can go into the failure text without mixing into the
  // returned output.
  auto run = Run(program, args, OutputMode::kSeparate);
  if (!run) return failed(run.error().Text(), "");
  if (!run->Success()) return failed(run->StatusText(), run->err);
  return std::move(run->out);
}

Result<CommandResult> CommandRunner::Combined(const std::string& program, const std::vector<std::string>& args) {
  return Run(program, args, OutputMode::kMerged);
}

std::shared_ptr<CommandRunner> DefaultRunner() {
  std::lock_guard lock(g_default_mu);
  // The caller gets a shared_ptr of its own, so a run in progress keeps its runner alive when the
  // slot is changed, and the lock is not held during the run.
  return DefaultSlot();
}

ScopedDefaultRunner::ScopedDefaultRunner(std::shared_ptr<CommandRunner> runner) {
  std::lock_guard lock(g_default_mu);
  previous_ = std::exchange(DefaultSlot(), std::move(runner));
}

ScopedDefaultRunner::~ScopedDefaultRunner() {
  // Nested scopes must end in reverse order of creation, because each puts back the runner it
  // found.
  std::lock_guard lock(g_default_mu);
  DefaultSlot() = std::move(previous_);
}

Result<std::string> ShellExecWithResult(const std::string& name, const std::vector<std::string>& args) {
  return DefaultRunner()->Output(name, args);
}

Result<CommandResult> ShellExecCombined(const std::string& name, const std::vector<std::string>& args) {
  return DefaultRunner()->Combined(name, args);
}

}  // namespace framework::tools
