/*
 * Runs programs as child processes and collects what they leave behind. Start forks, points the
 * child's output at two temp files and returns a Child holding the pid and both paths. Wait polls
 * for the exit, reads the files into a Finished and marks the Child reaped, which ChildGuard
 * checks so that a collected pid is not waited for again. RunProgram chains the two for the simple
 * case.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"

extern char** environ;

namespace testsupport {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Child::Out() const { return ReadFileText(out_path); }
std::string Child::Err() const { return ReadFileText(err_path); }

namespace {
// mkstemp replaces the X's inside p and creates the file. The descriptor is closed at once because
// the child opens the file again by its path.
std::filesystem::path TempFile(const char* stem) {
  std::string p = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  int fd = ::mkstemp(p.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return p;
}
}  // namespace

namespace {

Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool group) {
  Child c;
  c.group = group;
  c.out_path = TempFile("child-out");
  c.err_path = TempFile("child-err");
  std::vector<std::string> envs;
  // An inherited entry is dropped when `env` has one of the same name: with "TZ=UTC" in `env`, an
  // inherited "TZ=Asia/Tokyo" is left out and "TZ=UTC" is appended below.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : env) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) envs.push_back(entry);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  // Built before the fork, since a child forked from a threaded process should not allocate memory
  // before execve. The pointers borrow from argv and envs, which must not change from here on.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = ::open(c.out_path.c_str(), O_WRONLY | O_TRUNC);
    int err = ::open(c.err_path.c_str(), O_WRONLY | O_TRUNC);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // A clean signal state: nothing blocked or ignored from the test.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (group) ::setpgid(0, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // Both sides set the group, so it holds before either goes on.
  if (group) ::setpgid(pid, pid);
  c.pid = pid;
  return c;
}

}  // namespace

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return Start(argv, env, false);
}

Child SpawnGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return Start(argv, env, true);
}

// A zero time-out makes Wait look once: a child that has ended is collected, a running one is
// killed. The group is killed even after a normal Wait, as its other members can outlive the
// leader.
ChildGuard::~ChildGuard() {
  if (child_.pid <= 0) return;
  if (!child_.reaped) (void)Wait(child_, std::chrono::milliseconds(0));
  if (child_.group) ::kill(-child_.pid, SIGKILL);
}

Finished Wait(Child& child, std::chrono::milliseconds timeout) {
  Finished f;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) break;
    // Checked after waitpid, so a child that has already ended yields its real status even with a
    // time-out of 0.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child.group ? -child.pid : child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      child.reaped = true;
      f.out = child.Out();
      f.err = child.Err();
      f.status = -1;
      return f;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child.reaped = true;
  // Death by signal 15 gives 128 + 15 = 143. A status of 127 can also mean that execve failed in
  // the child.
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  f.out = child.Out();
  f.err = child.Err();
  // From here the output lives only in `f`; Child::Out and Err would read removed files and return
  // empty strings.
  std::error_code ec;
  std::filesystem::remove(child.out_path, ec);
  std::filesystem::remove(child.err_path, ec);
  return f;
}

Finished RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::chrono::milliseconds timeout) {
  Child c = Spawn(argv, env);
  return Wait(c, timeout);
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  return Eventually(cond, timeout);
}

TempDir::TempDir() {
  std::string p = (std::filesystem::temp_directory_path() / "stelvo-test-XXXXXX").string();
  if (::mkdtemp(p.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace testsupport
