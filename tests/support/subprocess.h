#pragma once
// Running a program as a child process in tests: argv and extra
// environment in, exit status and captured output out. Output goes to temp
// files, so a chatty child never blocks on a full pipe.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct Child {
  pid_t pid = -1;
  bool group = false;   // leads a process group of its own (SpawnGroup)
  bool reaped = false;  // Wait has collected it
  std::filesystem::path out_path, err_path;
  std::string Out() const;
  std::string Err() const;
};

struct Finished {
  int status = -1;  // exit status, 128 + signal when killed, -1 on time-out
  std::string out, err;
};

// Starts argv[0] (a path) with the current environment plus `env`
// ("NAME=value" entries, which win).
Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// The same in a process group of its own, which holds whatever it starts in
// turn (a script's servers), so that all of them can be ended at once.
Child SpawnGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// Waits for the child; kills it (SIGKILL; its whole group for SpawnGroup)
// when the time runs out.
Finished Wait(Child& child, std::chrono::milliseconds timeout = std::chrono::seconds(20));
Finished RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Ends a child when the scope ends, on every path (an assertion's early
// return included): SIGKILL unless Wait collected it, and for SpawnGroup its
// group's leftovers too.
class ChildGuard {
 public:
  explicit ChildGuard(Child& child) : child_(child) {}
  ~ChildGuard();
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  Child& child_;
};

// Polls `cond` every 10 ms until it holds or the time runs out.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string ReadFileText(const std::filesystem::path& path);

// A fresh empty directory under the temp dir, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

}  // namespace testsupport
