// A small program on the framework, driven by tests:
//   probe run <pid file> <debug port> <failing id or -1> <id>...
//   probe regsrv <id>...        register, then exit 0
//   probe nilconf               Init without a configuration
//   probe early                 a start-up that hangs
//   probe flags <args>...       FlagInit over the args ("flags" is the program path)
//   probe config <dir>...       the start-up configuration load
// PROBE_BUDGET_MS bounds the shutdown hooks; PROBE_HANG_HOOK=1 makes the
// shutdown hook hang; PROBE_TERM_ON_RUN=1 makes the first service's Run
// send SIGTERM to the process before the application waits for signals; PROBE_VERSION/PROBE_BUILD/PROBE_SUPPORT feed
// the flags. PROBE_SLOW_ID names a service ready only 500 ms after start,
// PROBE_DEAD_ID one whose main loop is not alive.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/app/app.h"
#include "framework/app/signals.h"
#include "framework/config/config.h"
#include "framework/program/flags.h"
#include "framework/utils/log/log.h"
#include "init/load_config.h"

namespace app = framework::app;
namespace flog = framework::log;

namespace {

class ProbeService : public app::Service {
 public:
  ProbeService(int id, bool fail, bool term_on_run = false) : id_(id), fail_(fail), term_on_run_(term_on_run) {}
  bool Init() override {
    flog::plain::Infof("svc {} init", id_);
    return !fail_;
  }
  std::string Name() override {
    // Asked right after Run's thread started: holding the application
    // there keeps the signal sent by Run ahead of the application's wait.
    if (term_on_run_ && ran_) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return "svc" + std::to_string(id_);
  }
  bool Ready() override {
    bool ready = std::chrono::steady_clock::now() >= ready_at_;
    if (ready && !said_ready_.exchange(true)) flog::plain::Infof("svc {} ready", id_);
    return ready;
  }
  bool Alive() override { return alive_; }
  void SetReadyIn(std::chrono::milliseconds delay) { ready_at_ = std::chrono::steady_clock::now() + delay; }
  void SetAlive(bool alive) { alive_ = alive; }
  void Run() override {
    flog::plain::Infof("svc {} run", id_);
    if (term_on_run_) {
      ran_ = true;
      ::kill(::getpid(), SIGTERM);
    }
  }

 private:
  int id_;
  bool fail_;
  bool term_on_run_;
  std::atomic<bool> ran_{false};
  std::chrono::steady_clock::time_point ready_at_{};
  std::atomic<bool> said_ready_{false};
  bool alive_ = true;
};

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

[[noreturn]] void SleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int RunMode(int argc, char** argv) {
  if (argc < 5) return 64;
  auto conf = app::Conf::New("probe", "Probe\nTitle", argv[2], "./config/config.yaml", 28888,
                             static_cast<std::uint16_t>(std::atoi(argv[3])));
  int fail_id = std::atoi(argv[4]);
  auto application = app::APP::Init("probe", "1.0.0", "0", "", conf);
  application->SetShutdownBudget(std::chrono::milliseconds(std::atoi(Env("PROBE_BUDGET_MS", "3000").c_str())));
  const bool term_on_run = Env("PROBE_TERM_ON_RUN", "") == "1";
  const int slow_id = std::atoi(Env("PROBE_SLOW_ID", "-1").c_str());
  const int dead_id = std::atoi(Env("PROBE_DEAD_ID", "-1").c_str());
  for (int i = 5; i < argc; ++i) {
    int id = std::atoi(argv[i]);
    auto srv = std::make_shared<ProbeService>(id, id == fail_id, term_on_run && i == 5);
    if (id == slow_id) srv->SetReadyIn(std::chrono::milliseconds(500));
    srv->SetAlive(id != dead_id);
    application->RegSrv(static_cast<app::ServiceID>(id), srv);
  }
  app::OnSuspend([] { flog::plain::Infof("suspend hook"); });
  bool hang = Env("PROBE_HANG_HOOK", "") == "1";
  app::OnShutdown([hang] {
    flog::plain::Infof("shutdown hook");
    if (hang) SleepForever();
  });
  return application->Run();
}

}  // namespace

int main(int argc, char** argv) {
  app::BlockSignals();
  if (argc < 2) return 64;
  std::string mode = argv[1];
  if (mode == "run") {
    (void)app::StartEarlyWaiter();
    flog::Exit(RunMode(argc, argv));
  }
  if (mode == "regsrv") {
    auto application = app::APP::Init("probe", "", "", "", app::Conf::New("probe", "", "", "", 0, 0));
    for (int i = 2; i < argc; ++i) {
      int id = std::atoi(argv[i]);
      application->RegSrv(static_cast<app::ServiceID>(id), std::make_shared<ProbeService>(id, false));
    }
    std::printf("registered\n");
    for (int i = 2; i < argc; ++i) {
      std::printf("%s\n", application->GetSrv(static_cast<app::ServiceID>(std::atoi(argv[i])))->Name().c_str());
    }
    return 0;
  }
  if (mode == "nilconf") {
    (void)app::APP::Init("probe", "", "", "", nullptr);
    return 0;
  }
  if (mode == "early") {
    (void)app::StartEarlyWaiter();
    flog::plain::Infof("waiting");
    SleepForever();
  }
  if (mode == "flags") {
    framework::program::FlagInit(argc - 1, argv + 1, "MorvaleRecord", Env("PROBE_BUILD", "0"),
                                 Env("PROBE_VERSION", "1.0.0"), Env("PROBE_SUPPORT", ""));
    std::printf("level=%s\n", std::string(flog::LevelName(flog::GetLevel())).c_str());
    return 0;
  }
  if (mode == "config") {
    std::vector<std::filesystem::path> dirs(argv + 2, argv + argc);
    init::MustLoadConfig(framework::config::Default(), dirs);
    std::printf("loaded %s\n", framework::config::GetString("project.env").c_str());
    return 0;
  }
  return 64;
}
