/*
 * Drives the application from configuration to exit status. Init builds the object, RegSrv fills a
 * slot table and an order list, and Run walks that list twice: first to initialise the services,
 * then to start each on its own detached thread. A start-up failure that is not fatal on the spot
 * is recorded in shutdown_, which makes Run skip the wait for a signal and return 1; both outcomes
 * go through the same closing steps. Services must be registered before Run, which reads the table
 * and the list without a lock.
 */
#include "framework/app/app.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "framework/app/once.h"
#include "framework/app/pprof.h"
#include "framework/app/server.h"
#include "framework/app/signals.h"
#include "framework/middleware/auth/login.h"
#include "framework/middleware/db/db.h"
#include "framework/middleware/mqtt/mqtt.h"
#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"

namespace framework::app {

std::unique_ptr<APP> APP::Init(std::string name, std::string version, std::string build, std::string support,
                               std::shared_ptr<Conf> conf) {
  if (!conf) log::Fatalf("{} application config is nil", kAppTag);
  std::unique_ptr<APP> app(new APP());
  app->name_ = std::move(name);
  app->version_ = std::move(version);
  app->build_ = std::move(build);
  app->support_ = std::move(support);
  app->conf_ = std::move(conf);
  if (app->conf_->GetAuth()) {
    middleware::auth::Init();
    middleware::auth::SetTokenLen(static_cast<int>(app->conf_->GetAuthTokenLen()));
  }
  if (auto db_conf = app->conf_->GetDB()) {
    if (auto st = middleware::db::Init(*db_conf); !st) log::Fatalf("{} {}", kAppTag, st.error().Text());
  }
  if (auto mq = app->conf_->GetMQTT()) {
    (void)middleware::mqtt::NewClient("default", mq->Handler, mq->SetOpts, mq->Will, mq->Hello, mq->Subs);
  }
  BlockSignals();  // the signals go to Run's wait, not to a default action
  app->initialised_ = true;
  return app;
}

void APP::RegSrv(ServiceID id, std::shared_ptr<Service> service) {
  // Tested before the slot is read: services_ has exactly kMaxServiceID elements, so an id equal
  // to that number is already past the end.
  if (id >= kMaxServiceID) {
    log::Fatalf("{} register service failed, max service id {}, but now id is {} ", kAppTag, kMaxServiceID, id);
  }
  if (services_[id]) log::Fatalf("{} register service failed, service id {} is exist", kAppTag, id);
  services_[id] = std::move(service);
  // The slot table is indexed by id and cannot tell the order of registration; this list keeps it
  // for initialising, starting and notifying.
  order_.push_back(id);
}

RegisterFunc APP::RegSrvFunc() {
  return [this](ServiceID id, std::shared_ptr<Service> service) { RegSrv(id, std::move(service)); };
}

std::shared_ptr<Service> APP::GetSrv(ServiceID id) const {
  if (id >= kMaxServiceID) return nullptr;
  return services_[id];
}

// Runs on Run's thread only, before its wait, so the channel is empty.
void APP::shutDown() {
  // The first value recorded stays, and a repeated call changes nothing. No signal is raised: Run
  // only tests whether a value is present.
  if (!shutdown_) shutdown_ = SIGQUIT;
}

bool APP::servicesInit() {
  for (ServiceID id : order_) {
    auto& srv = services_[id];
    // The first failure ends the loop, so the services after it are not initialised and Run starts
    // none at all.
    if (!srv->Init()) {
      log::Errorf("{} model {} - {} init failed", kAppTag, id, srv->Name());
      return false;
    }
    log::Infof("{} model {} - {} init success", kAppTag, id, srv->Name());
  }
  return true;
}

bool APP::servicesRun() {
  for (ServiceID id : order_) {
    // The thread holds its own reference, so the service stays alive for as long as its Run does,
    // even if the application object goes first.
    std::shared_ptr<Service> srv = services_[id];
    try {
      // The std::thread constructor throws when the system can give no thread. Services started
      // earlier in the loop keep running on their detached threads while Run goes on to shut down.
      std::thread([srv] { srv->Run(); }).detach();
    } catch (const std::system_error& e) {
      log::Errorf("{} model {} - {} run failed, {}", kAppTag, id, srv->Name(), e.what());
      return false;
    }
    log::Infof("{} model {} - {} is running now", kAppTag, id, srv->Name());
  }
  return true;
}

bool APP::CreatePid() {
  if (!TheAppOnce().Pid()) return true;
  const std::string& path = conf_->GetPidFile();
  if (path.empty()) {
    log::Warnf("{} pid file config value is empty", kAppTag);
    return true;
  }
  std::string failed = fmt::format("{} init pid file failed", kAppTag);
  // Kept in a member because the lock must last beyond this method: Run releases it after the
  // wait.
  pid_lock_ = tools::NewFileLock(path);
  if (auto st = pid_lock_->Lock(); !st) {
    log::Errorf("{}, {}", failed, st.error().Text());
    return false;
  }
  std::string pid = std::to_string(::getpid());
  ssize_t n = ::pwrite(pid_lock_->Fp(), pid.data(), pid.size(), 0);
  // A short count is a failure too, but only a negative one sets errno, hence the two texts.
  if (n != static_cast<ssize_t>(pid.size())) {
    std::string err = n < 0 ? framework::tools::ErrnoText(errno) : "short write";
    log::Errorf("{}, write process number into file failed : {}", failed, err);
    return false;
  }
  log::Infof("{} program write pid number ({}) into file ( {} ) success", kAppTag, ::getpid(), path);
  return true;
}

void APP::debug() {
  if (!TheAppOnce().Debug()) return;
  std::uint16_t port = conf_->GetDebugPort();
  if (port == 0) {
    log::Warnf("{}, pprof debug port is zero", fmt::format("{} init pprof failed", kAppTag));
    return;
  }
  auto addr = StartDebugListener(port, conf_->GetDebugHost());
  // A listener that cannot start is fatal, while a port of zero above only leaves it off.
  if (!addr) log::Fatal({}, addr.error().Text());
  log::Infof("{} program pprof debug listen on {}", kAppTag, *addr);
}

void APP::serversStart() {
  for (const auto& srv : conf_->GetServers()) {
    if (auto st = srv->Start(); !st) {
      log::Errorf("{} server {} listen({}) start failed, {}", kAppTag, srv->Name(), srv->Address(), st.error().Text());
      // This method returns nothing, so the recorded shutdown is how Run learns of the failure.
      // Servers later in the list are not started.
      shutDown();
      return;
    }
    log::Infof("{} server {} listen({}) is running", kAppTag, srv->Name(), srv->Address());
  }
}

void APP::startNotifier() {
  std::vector<std::shared_ptr<Service>> running;
  running.reserve(order_.size());
  for (ServiceID id : order_) running.push_back(services_[id]);
  notifier_ = std::make_unique<ServiceNotifier>(std::move(running));
  notifier_->Start();
}

int APP::Run() {
  if (!initialised_) log::Fatalf("{} application not initialized", kAppTag);
  // The pid file is tried only once the services are initialised, so a failed initialisation
  // leaves pid_lock_ null.
  if (!servicesInit() || !CreatePid()) {
    shutDown();
  } else {
    // From the first service on, a signal must go through the shutdown
    // below (line and hooks) rather than end the process at once: this
    // thread takes the signals now, and one that arrives before its wait
    // stays pending until then.
    StopEarlyWaiter();
    if (!servicesRun()) {
      shutDown();
    } else {
      debug();
      serversStart();
      // Tested again because serversStart may have recorded a failure; the service manager must
      // not be told of a ready server then.
      if (!shutdown_) startNotifier();
    }
  }

  // From here on this thread takes the signals.
  StopEarlyWaiter();
  int status = 0;
  if (shutdown_) {
    status = 1;  // a start-up failure: the supervisor must see it
  } else {
    WaitShutdownSignal();
  }
  // Both pointers are null when start-up failed before they were made, hence the tests.
  if (notifier_) notifier_->Stopping();
  if (pid_lock_) (void)pid_lock_->Unlock();  // the file itself stays
  log::Infof("{} application {} is shutdown", kAppTag, name_);
  RunShutdownHooks(shutdown_budget_);
  return status;
}

}  // namespace framework::app
