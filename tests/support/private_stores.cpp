/*
 * Runs Redis and MariaDB as child processes on loopback, each with its files in its own temporary
 * directory. Both Start methods return early when the server is running, bring loopback up, refuse
 * a port already in use, spawn the server and hand over to AwaitPort. Stopping goes through
 * Terminate. `child_.pid` carries the state between these steps: it is reset to -1 when a start
 * fails in AwaitPort or the server is stopped, which lets Start run again.
 */
#include "support/private_stores.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/private_broker.h"
#include "support/services.h"

namespace testsupport {

namespace fs = std::filesystem;
using framework::errors::Fail;
using framework::errors::Status;

namespace {

// Waits until the port accepts connections or the child ended.
Status AwaitPort(Child& child, int port, const std::string& what) {
  const bool up = WaitUntil(
      [&] {
        siginfo_t info{};
        // WNOWAIT leaves an ended child to be reaped by Wait later. While the child still runs,
        // waitid also returns 0 but `si_pid` stays zero, so both must be tested.
        if (::waitid(P_PID, child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) return true;
        return PortOpen(port);
      },
      std::chrono::seconds(60));
  // The wait also ends when the child exits, so the port decides whether it came up.
  if (up && PortOpen(port)) return {};
  const std::string output = child.Out() + child.Err();
  ::kill(child.pid, SIGKILL);
  (void)Wait(child, std::chrono::seconds(10));
  child.pid = -1;
  return Fail(what + " did not come up: " + output);
}

// Resetting the pid makes a second call do nothing, as when the destructor follows an explicit
// Stop.
void Terminate(Child& child) {
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGTERM);
  (void)Wait(child, std::chrono::seconds(30));
  child.pid = -1;
}

}  // namespace

PrivateRedis::PrivateRedis(int port) : port_(port) {}
PrivateRedis::~PrivateRedis() { Stop(); }

Status PrivateRedis::Start() {
  if (Running()) return {};
  if (auto st = BringLoopbackUp(); !st) return st;
  if (PortOpen(port_)) return Fail("port " + std::to_string(port_) + " is taken: run in a network namespace");
  // The empty --save turns snapshots off, which leaves the append-only log in `dir_` as the data a
  // restart reads back.
  child_ = Spawn({"/usr/bin/redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--requirepass",
                  Redis().password, "--appendonly", "yes", "--dir", dir_.path().string(), "--save", ""});
  return AwaitPort(child_, port_, "redis");
}

void PrivateRedis::Stop() { Terminate(child_); }

PrivateMariaDb::PrivateMariaDb(int port) : port_(port) {}
PrivateMariaDb::~PrivateMariaDb() { Stop(); }

Status PrivateMariaDb::Start() {
  if (Running()) return {};
  if (auto st = BringLoopbackUp(); !st) return st;
  if (PortOpen(port_)) return Fail("port " + std::to_string(port_) + " is taken: run in a network namespace");
  const fs::path data = dir_.path() / "data";
  // A temporary folder of its own: a starting server deletes every "#sql*"
  // file in its temporary folder, and in the shared /tmp those are the live
  // temporary tables of the shared server other tests are using.
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(tmp);
  const std::vector<std::string> env{"TMPDIR=" + tmp.string()};
  // The data directory is set up once per object; a later Start goes straight to the server and
  // finds the earlier data.
  if (!installed_) {
    auto done = RunProgram({"/usr/bin/mariadb-install-db", "--user=root", "--datadir=" + data.string(),
                            "--auth-root-authentication-method=normal", "--skip-test-db"},
                           env, std::chrono::seconds(120));
    if (done.status != 0) return Fail("mariadb-install-db failed: " + done.out + done.err);
    // A directory in the data directory is a database.
    fs::create_directories(data / "stelvo_test");
    installed_ = true;
  }
  // --no-defaults has to come first and keeps the machine's option files out. Socket and pid file
  // go into the test's own directory, away from another server's.
  child_ =
      Spawn({"/usr/sbin/mariadbd", "--no-defaults", "--user=root", "--datadir=" + data.string(),
             "--socket=" + (dir_.path() / "mysqld.sock").string(),
             "--pid-file=" + (dir_.path() / "mysqld.pid").string(), "--bind-address=127.0.0.1",
             "--port=" + std::to_string(port_), "--skip-grant-tables", "--innodb-buffer-pool-size=16M",
             "--character-set-server=utf8mb4", "--collation-server=utf8mb4_unicode_ci", "--tmpdir=" + tmp.string()},
            env);
  return AwaitPort(child_, port_, "mariadb");
}

void PrivateMariaDb::Stop() {
  // A process halted by SIGSTOP does not act on SIGTERM until it is continued, so without this a
  // paused server would sit out Terminate's 30 seconds.
  Resume();
  Terminate(child_);
}

// The kernel still completes TCP handshakes for the halted server while its backlog has room, so
// new clients can connect and then hang.
void PrivateMariaDb::Pause() {
  if (child_.pid > 0) ::kill(child_.pid, SIGSTOP);
}

void PrivateMariaDb::Resume() {
  if (child_.pid > 0) ::kill(child_.pid, SIGCONT);
}

}  // namespace testsupport
