#pragma once
// The application object: registers numbered services, initialises them in
// registration order, takes the pid-file lock, starts them, serves the
// profiling listener and waits for the shutdown signal.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/conf.h"
#include "framework/app/service.h"
#include "framework/app/systemd.h"
#include "framework/tools/file_lock.h"

namespace framework::app {

inline constexpr const char* kAppTag = "[COMM-APP]";

class APP {
 public:
  // Stores the values and starts what the configuration asks for (the login
  // table, the framework MySQL layer, the framework MQTT client "default").
  // A missing configuration, or a MySQL layer that cannot open, is fatal.
  static std::unique_ptr<APP> Init(std::string name, std::string version, std::string build, std::string support,
                                   std::shared_ptr<Conf> conf);

  // Registers a service under an id below 128; a bad or repeated id is fatal.
  void RegSrv(ServiceID id, std::shared_ptr<Service> service);
  // RegSrv bound to this object, for the units that build services.
  RegisterFunc RegSrvFunc();
  // The service in that slot, or null.
  std::shared_ptr<Service> GetSrv(ServiceID id) const;

  // The whole running life; returns the exit status once shut down: 0 after
  // SIGINT/SIGTERM, 1 after a start-up failure. Runs the shutdown hooks
  // before returning. Must run on the thread that takes the signals.
  int Run();

  // How long the shutdown hooks may take in all (default 3 s).
  void SetShutdownBudget(std::chrono::milliseconds budget) { shutdown_budget_ = budget; }

 private:
  APP() = default;
  void shutDown();
  bool servicesInit();
  bool servicesRun();
  bool CreatePid();
  void debug();
  void serversStart();
  // Tells the service manager when every service is ready (systemd.h).
  void startNotifier();

  std::string name_;
  std::string version_, build_, support_;
  std::shared_ptr<Conf> conf_;
  std::unique_ptr<tools::FileLock> pid_lock_;
  std::optional<int> shutdown_;  // the shutdown channel: room for one signal
  bool initialised_ = false;
  std::array<std::shared_ptr<Service>, kMaxServiceID> services_{};
  std::vector<ServiceID> order_;
  std::chrono::milliseconds shutdown_budget_{3000};
  std::unique_ptr<ServiceNotifier> notifier_;
};

}  // namespace framework::app
