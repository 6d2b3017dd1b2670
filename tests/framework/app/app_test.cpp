// The application object's life, seen from outside: a child process per
// case, with its own pid file and profiling port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <string>
#include <vector>

#include "probe_path.h"
#include "support/subprocess.h"

namespace {

using testsupport::RunProgram;
using testsupport::Spawn;
using testsupport::TempDir;
using testsupport::Wait;
using testsupport::WaitUntil;

using apptest::kProbe;

// The message parts of the lines that hold `needle`, in order.
std::vector<size_t> Positions(const std::string& text, const std::vector<std::string>& needles) {
  // Each search starts at the beginning of the text, so a repeated needle gives its first place,
  // and a missing one leaves npos in its slot for Ascending to refuse.
  std::vector<size_t> at;
  for (const auto& n : needles) at.push_back(text.find(n));
  return at;
}

// The offsets must rise strictly. npos needs its own test because it is the largest size_t: {5, 9,
// npos} would otherwise pass as rising although the last text is missing.
bool Ascending(const std::vector<size_t>& at) {
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] == std::string::npos) return false;
    if (i > 0 && at[i] <= at[i - 1]) return false;
  }
  return true;
}

// The ids 4, 1, 0, 6 are out of numeric order on purpose of the checks below: sorted start-up
// would give 0, 1, 4, 6 and fail them. A fail_id of -1 matches no service, so every Init succeeds.
std::vector<std::string> RunArgs(const std::string& pid, int port, int fail_id) {
  return {kProbe, "run", pid, std::to_string(port), std::to_string(fail_id), "4", "1", "0", "6"};
}

TEST(App, RunsInRegistrationOrderAndShutsDownOnSigterm) {
  TempDir dir;
  auto pid_path = dir / "stelvo.pid";
  int port = testsupport::FreeLoopbackPort();
  auto child = Spawn(RunArgs(pid_path, port, -1));
  testsupport::ChildGuard child_guard(child);
  // This is the last of the start-up lines checked below, so once it shows, the text read next
  // holds the earlier ones too.
  ASSERT_TRUE(WaitUntil([&] { return child.Err().find("pprof debug listen on") != std::string::npos; })) << child.Err();

  // The whole file is compared, so it must hold the bare decimal pid without a newline.
  EXPECT_EQ(testsupport::ReadFileText(pid_path), std::to_string(child.pid));
  std::string err = child.Err();
  // The list fixes the phases as well as the order within them: every service is initialised
  // before the pid file is written, and none runs before that write has succeeded.
  EXPECT_TRUE(Ascending(Positions(
      err,
      {"model 4 - svc4 init success", "model 1 - svc1 init success", "model 0 - svc0 init success",
       "model 6 - svc6 init success",
       "program write pid number (" + std::to_string(child.pid) + ") into file ( " + pid_path.string() + " ) success",
       "model 4 - svc4 is running now", "model 1 - svc1 is running now", "model 0 - svc0 is running now",
       "model 6 - svc6 is running now", "[COMM-APP] program pprof debug listen on 127.0.0.1:" + std::to_string(port)})))
      << err;

  // A request that gets no answer yields an empty result, so it is asserted before the status is
  // read through it.
  httplib::Client cli("127.0.0.1", port);
  auto index = cli.Get("/debug/pprof/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);

  // SIGTSTP runs the suspend hook instead of stopping the process.
  ::kill(child.pid, SIGTSTP);
  // The hook's line must appear before SIGTERM is sent. With both signals pending at once, SIGTERM
  // could be taken first and the suspend hook might not run.
  ASSERT_TRUE(WaitUntil([&] { return child.Err().find("suspend hook") != std::string::npos; }));

  ::kill(child.pid, SIGTERM);
  auto done = Wait(child);
  EXPECT_EQ(done.status, 0) << done.err;
  // The shutdown line comes before the shutdown hook runs, so the log shows the stop even when a
  // hook is slow.
  EXPECT_TRUE(
      Ascending(Positions(done.err, {"suspend hook", "[COMM-APP] application probe is shutdown", "shutdown hook"})))
      << done.err;
  // The pid file stays with the old pid.
  EXPECT_EQ(testsupport::ReadFileText(pid_path), std::to_string(child.pid));
}

// Service 1 is second in the order 4, 1, 0, 6, so the run has one service already initialised and
// two not yet reached when the failure comes.
TEST(App, FailedInitStopsStartUpAndExitsWithOne) {
  TempDir dir;
  auto pid_path = dir / "stelvo.pid";
  auto done = RunProgram(RunArgs(pid_path, testsupport::FreeLoopbackPort(), 1));
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_TRUE(Ascending(Positions(done.err, {"svc 4 init", "model 4 - svc4 init success", "svc 1 init",
                                             "level=error msg=\"[COMM-APP] model 1 - svc1 init failed <stelvo "
                                             "app.APP.servicesInit ",
                                             "[COMM-APP] application probe is shutdown"})))
      << done.err;
  // Start-up ends at the failed service: 0, next in line, is not initialised, and even 4, which
  // succeeded, does not run. The pid file is absent because it is written only after all the
  // services are initialised.
  EXPECT_EQ(done.err.find("svc 0 init"), std::string::npos);
  EXPECT_EQ(done.err.find("running now"), std::string::npos);
  EXPECT_EQ(done.err.find("svc 4 run"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(pid_path));
}

TEST(App, SecondProcessCannotTakeThePidFile) {
  TempDir dir;
  auto pid_path = dir / "stelvo.pid";
  auto first = Spawn(RunArgs(pid_path, testsupport::FreeLoopbackPort(), -1));
  testsupport::ChildGuard first_guard(first);
  // The profiling line follows the pid file's success line, so the first process holds the file by
  // now. Starting the second one earlier would leave the winner to chance.
  ASSERT_TRUE(WaitUntil([&] { return first.Err().find("pprof debug listen on") != std::string::npos; })) << first.Err();

  auto second = RunProgram(RunArgs(pid_path, testsupport::FreeLoopbackPort(), -1));
  EXPECT_EQ(second.status, 1) << second.err;
  // The system text is the one for EAGAIN, which a non-blocking lock attempt gives while another
  // process holds the lock.
  EXPECT_NE(second.err.find("[COMM-APP] init pid file failed, Resource temporarily unavailable"), std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("running now"), std::string::npos);
  EXPECT_NE(second.err.find("application probe is shutdown"), std::string::npos);
  // The refused process must leave the file's content alone, or the pid of the running one would
  // be lost.
  EXPECT_EQ(testsupport::ReadFileText(pid_path), std::to_string(first.pid));

  ::kill(first.pid, SIGINT);
  // SIGINT ends the process with status 0, as SIGTERM does in the other cases.
  EXPECT_EQ(Wait(first).status, 0);
}

TEST(App, EmptyPidPathAndZeroDebugPortOnlyWarn) {
  auto child = Spawn({kProbe, "run", "", "0", "-1", "3"});
  testsupport::ChildGuard child_guard(child);
  // With debug port 0 there is no listening line to wait for, so the service's own Run line marks
  // the end of start-up.
  ASSERT_TRUE(WaitUntil([&] { return child.Err().find("svc 3 run") != std::string::npos; })) << child.Err();
  ::kill(child.pid, SIGTERM);
  auto done = Wait(child);
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.err.find("level=warning msg=\"[COMM-APP] pid file config value is empty <stelvo app.APP.CreatePid "),
            std::string::npos)
      << done.err;
  EXPECT_NE(done.err.find("[COMM-APP] init pprof failed, pprof debug port is zero <stelvo app.APP.debug "),
            std::string::npos)
      << done.err;
}

TEST(App, ShutdownHooksAreBounded) {
  auto child = Spawn({kProbe, "run", "", "0", "-1", "3"}, {"PROBE_HANG_HOOK=1", "PROBE_BUDGET_MS=200"});
  testsupport::ChildGuard child_guard(child);
  ASSERT_TRUE(WaitUntil([&] { return child.Err().find("svc 3 run") != std::string::npos; })) << child.Err();
  ::kill(child.pid, SIGTERM);
  // The probe's hook sleeps forever, so only the 200 ms budget lets the process end within these 5
  // seconds, and it still exits with 0.
  auto done = Wait(child, std::chrono::seconds(5));
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find("shutdown hooks did not finish within 200ms"), std::string::npos) << done.err;
}

TEST(App, SignalDuringStartUpEndsTheProcess) {
  auto child = Spawn({kProbe, "early"});
  testsupport::ChildGuard child_guard(child);
  // The probe prints this after starting the early waiter and then sleeps forever in its main
  // thread, so the waiter alone can end the process.
  ASSERT_TRUE(WaitUntil([&] { return child.Err().find("waiting") != std::string::npos; }));
  ::kill(child.pid, SIGTERM);
  auto done = Wait(child, std::chrono::seconds(3));
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find("[COMM-APP] signal SIGTERM during start-up, exit"), std::string::npos) << done.err;
}

// Once a service runs, a signal before the application's wait still goes
// through the shutdown: the line, the hooks and status 0.
TEST(App, SignalRightAfterTheServicesStartShutsDownNormally) {
  // No signal is sent from here: service 3, the first registered, sends SIGTERM to its own process
  // from Run, and its Name then holds the application back for 300 ms.
  auto done = RunProgram({kProbe, "run", "", "0", "-1", "3", "5"}, {"PROBE_TERM_ON_RUN=1"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(
      Ascending(Positions(done.err, {"svc 3 run", "[COMM-APP] application probe is shutdown", "shutdown hook"})))
      << done.err;
  // This text belongs to the start-up exit, which would end the process without running the hooks.
  EXPECT_EQ(done.err.find("during start-up"), std::string::npos) << done.err;
}

TEST(App, RegistrationRefusals) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
    std::string out = "";
  };
  // 127 is the highest id accepted and 128 the first refused. Names come back in the order of the
  // arguments. The refused rows expect empty output, so the process must end before the probe
  // prints "registered".
  const Case cases[] = {
      {{"regsrv", "127"}, 0, "", "registered\nsvc127\n"},
      {{"regsrv", "0", "6", "4", "1"}, 0, "", "registered\nsvc0\nsvc6\nsvc4\nsvc1\n"},
      {{"regsrv", "128"},
       1,
       "level=fatal msg=\"[COMM-APP] register service failed, max service id 128, but now id is 128  <stelvo "
       "app.APP.RegSrv "},
      {{"regsrv", "3", "3"}, 1, "[COMM-APP] register service failed, service id 3 is exist <stelvo app.APP.RegSrv "},
      {{"nilconf"}, 1, "level=fatal msg=\"[COMM-APP] application config is nil <stelvo app.APP.Init "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kProbe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto done = RunProgram(argv);
    EXPECT_EQ(done.status, c.status) << c.args.back() << "\n" << done.err;
    // An empty needle is found at offset 0, so rows with an empty err leave standard error
    // unchecked.
    EXPECT_NE(done.err.find(c.err), std::string::npos) << done.err;
    EXPECT_EQ(done.out, c.out);
  }
}

}  // namespace
