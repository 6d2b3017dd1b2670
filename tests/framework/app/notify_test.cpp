// What the process tells the service manager: readiness only once every
// service is ready, the watchdog keep-alive only while every main loop
// lives, and the start of shutdown; nothing without a notification socket.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "probe_path.h"
#include "support/notify_socket.h"
#include "support/subprocess.h"

namespace {

using namespace std::chrono_literals;
using testsupport::NotifySocket;
using testsupport::Spawn;
using testsupport::TempDir;
using testsupport::Wait;

using apptest::kProbe;

// A probe run of services 4, 1, 0 and 6 with a notification socket of its own.
class Notify : public ::testing::Test {
 protected:
  testsupport::Child Start(std::vector<std::string> env) {
    EXPECT_TRUE(sock_.Ok());
    env.push_back(sock_.Env());
    env.emplace_back("WATCHDOG_USEC=200000");
    return Spawn({kProbe, "run", (dir_ / "probe.pid").string(), "0", "-1", "4", "1", "0", "6"}, env);
  }
  // Whether `want` arrives in time (other messages before it are skipped).
  bool Arrives(const std::string& want, std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (auto m = sock_.Next(100ms); m && *m == want) return true;
    }
    return false;
  }

  TempDir dir_;
  NotifySocket sock_;
};

TEST_F(Notify, ReadyAfterEveryServiceThenWatchdogThenStopping) {
  auto child = Start({"PROBE_SLOW_ID=0"});
  testsupport::ChildGuard child_guard(child);
  ASSERT_TRUE(Arrives("READY=1")) << child.Err();
  // The slow service was ready before the manager heard of it.
  std::string err = child.Err();
  EXPECT_NE(err.find("svc 0 ready"), std::string::npos) << err;
  EXPECT_LT(err.find("svc 0 ready"), err.find("ready: told the service manager")) << err;
  EXPECT_TRUE(Arrives("WATCHDOG=1", 2s));

  ::kill(child.pid, SIGTERM);
  EXPECT_TRUE(Arrives("STOPPING=1"));
  auto done = Wait(child);
  EXPECT_EQ(done.status, 0) << done.err;
  // Nothing after the stop.
  EXPECT_FALSE(sock_.Next(300ms));
}

TEST_F(Notify, DeadLoopWithholdsTheKeepAlive) {
  auto child = Start({"PROBE_DEAD_ID=6"});
  testsupport::ChildGuard child_guard(child);
  ASSERT_TRUE(Arrives("READY=1")) << child.Err();
  // Several intervals pass without a keep-alive; the log names the service.
  EXPECT_FALSE(sock_.Next(600ms));
  ::kill(child.pid, SIGTERM);
  auto done = Wait(child);
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.err.find("watchdog keep-alive withheld, not alive: svc6"), std::string::npos) << done.err;
}

TEST_F(Notify, NothingWithoutTheSocket) {
  auto child = Spawn({kProbe, "run", (dir_ / "probe.pid").string(), "0", "-1", "4", "1", "0", "6"},
                     {"NOTIFY_SOCKET=", "WATCHDOG_USEC=200000"});
  testsupport::ChildGuard child_guard(child);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return child.Err().find("is running now") != std::string::npos; }));
  ::kill(child.pid, SIGTERM);
  auto done = Wait(child);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.err.find("service manager"), std::string::npos) << done.err;
}

}  // namespace
