// What the process tells the service manager: readiness only once every
// service is ready, the watchdog keep-alive only while every main loop
// lives, and the start of shutdown; nothing without a notification socket.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/notify_socket.h"
#include "support/subprocess.h"

namespace {

using namespace std::chrono_literals;
using testsupport::NotifySocket;
using testsupport::Spawn;
using testsupport::TempDir;
using testsupport::Wait;

const std::string kProbe = FRAMEWORK_PROBE;

std::vector<std::string> RunArgs(const TempDir& dir) {
  return {kProbe, "run", (dir / "probe.pid").string(), "0", "-1", "4", "1", "0", "6"};
}

// The messages until `last` arrives (or the time runs out), in order.
std::vector<std::string> Until(NotifySocket& sock, const std::string& last, std::chrono::milliseconds timeout = 10s) {
  std::vector<std::string> got;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto m = sock.Next(100ms);
    if (!m) continue;
    got.push_back(*m);
    if (*m == last) break;
  }
  return got;
}

TEST(Notify, ReadyAfterEveryServiceThenWatchdogThenStopping) {
  TempDir dir;
  NotifySocket sock;
  ASSERT_TRUE(sock.Ok());
  auto child = Spawn(RunArgs(dir), {sock.Env(), "WATCHDOG_USEC=200000", "PROBE_SLOW_ID=0"});

  auto first = Until(sock, "READY=1");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "READY=1");
  // The slow service was ready before the manager heard of it.
  std::string err = child.Err();
  EXPECT_NE(err.find("svc 0 ready"), std::string::npos) << err;
  EXPECT_LT(err.find("svc 0 ready"), err.find("ready: told the service manager")) << err;

  auto beats = Until(sock, "WATCHDOG=1", 2s);
  ASSERT_FALSE(beats.empty());
  EXPECT_EQ(beats.back(), "WATCHDOG=1");

  ::kill(child.pid, SIGTERM);
  auto rest = Until(sock, "STOPPING=1");
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "STOPPING=1");
  auto done = Wait(child);
  EXPECT_EQ(done.status, 0) << done.err;
  // Nothing after the stop.
  EXPECT_FALSE(sock.Next(300ms));
}

TEST(Notify, DeadLoopWithholdsTheKeepAlive) {
  TempDir dir;
  NotifySocket sock;
  ASSERT_TRUE(sock.Ok());
  auto child = Spawn(RunArgs(dir), {sock.Env(), "WATCHDOG_USEC=200000", "PROBE_DEAD_ID=6"});
  auto first = Until(sock, "READY=1");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "READY=1");
  // Several intervals pass without a keep-alive; the log names the service.
  EXPECT_FALSE(sock.Next(600ms));
  ::kill(child.pid, SIGTERM);
  auto done = Wait(child);
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.err.find("watchdog keep-alive withheld, not alive: svc6"), std::string::npos) << done.err;
}

TEST(Notify, NothingWithoutTheSocket) {
  TempDir dir;
  auto child = Spawn(RunArgs(dir), {"NOTIFY_SOCKET=", "WATCHDOG_USEC=200000"});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return child.Err().find("is running now") != std::string::npos; }));
  ::kill(child.pid, SIGTERM);
  auto done = Wait(child);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.err.find("service manager"), std::string::npos) << done.err;
}

}  // namespace
