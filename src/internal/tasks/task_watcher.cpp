/*
 * Ties the task queue's worker and the scheduler to the application's life cycle. Init builds the
 * server, registers the consumer's handlers with it and sets up the scheduler and the status job;
 * Run needs these, so it comes after Init. Run adds the device-status schedule and starts the
 * server on a spawned thread. Stopping and closing reach the server through the methods here or
 * through the application's hooks, all by way of one shared state.
 */
#include "internal/tasks/task_watcher.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <vector>

#include "framework/app/signals.h"
#include "framework/metrics/metrics.h"
#include "framework/utils/log/log.h"
#include "internal/dao/queue_client.h"
#include "internal/helper/helper.h"

namespace internal::tasks {

namespace log = framework::log::plain;
using framework::errors::Fail;

namespace {

// Environment overrides that the decoded section never sees.
void WarnIgnoredEnvironment() {
  std::vector<std::string> set;
  // A variable counts as set even when its value is empty; only the names are logged, not the
  // values.
  for (const char* name : {"REDIS.ADDRESS", "REDIS.PASSWORD", "REDIS.DB"})
    if (const char* v = std::getenv(name); v != nullptr) set.emplace_back(name);
  if (!set.empty())
    log::Warnf("task watcher: {} ignored: the task queue uses the \"redis\" section of the configuration file",
               fmt::join(set, ", "));
}

}  // namespace

struct TaskWatcher::State {
  std::shared_ptr<helper::Helper> helper;
  WatcherOptions options;
  std::shared_ptr<tools::taskqueue::Server> server;
  std::shared_ptr<Comsumer> comsumer;
  std::atomic<bool> stopped{false};
  std::unique_ptr<tools::scheduler::Scheduler> cron;
  std::shared_ptr<StatusJob> status;
};

TaskWatcher::TaskWatcher(std::shared_ptr<helper::Helper> helper, WatcherOptions options)
    : st_(std::make_shared<State>()) {
  if (!options.refresh) {
    // Captures its own copy of the pointer, so it stays valid when helper is moved into the state
    // below.
    options.refresh = [helper](const tools::request::Context& ctx) { return helper->RefreshDeviceStatus(ctx); };
  }
  if (!options.spawn) options.spawn = framework::middleware::StartDetached;
  if (!options.clock) options.clock = tools::scheduler::DefaultClock();
  st_->helper = std::move(helper);
  st_->options = std::move(options);
}

// Both pointers are null when Init was not called or failed early, hence the checks.
TaskWatcher::~TaskWatcher() {
  if (st_->cron) st_->cron->Stop();
  if (st_->server) st_->server->Close();
}

bool TaskWatcher::Init() {
  auto& o = st_->options;
  tools::taskqueue::ServerOptions server;
  // Server options given by the caller are used as they are; the redis section is then not read
  // and the environment is not checked.
  if (o.server) {
    server = *o.server;
  } else {
    // The section the data-access object decodes, so the enqueuing side and
    // this worker always talk to the same server.
    auto queue = dao::QueueOptions(o.redis);
    // Returning here leaves server and cron null, so a later Run does nothing and
    // RefreshDeviceStatus reports an error.
    if (!queue) {
      log::Errorf("task watcher: redis settings error: {}", queue.error());
      return false;
    }
    server.redis = *queue;
    server.concurrency = kConcurrency;
    server.queues = {{std::string(tools::taskqueue::kDefaultQueue), 10}};
    WarnIgnoredEnvironment();
  }
  log::Infof("task watcher: task queue on redis {}:{} db {}", server.redis.endpoint.host, server.redis.endpoint.port,
             server.redis.endpoint.db);
  st_->server = std::make_shared<tools::taskqueue::Server>(server);
  st_->comsumer = newTaskMux(st_->helper, o.operations);
  for (const auto& [type, handler] : st_->comsumer->Mux()) {
    auto& done = framework::metrics::Counters("stelvo_tasks_total", "Background tasks run, by type and outcome");
    auto& ok = done.Add({{"type", type}, {"outcome", "ok"}});
    auto& failed = done.Add({{"type", type}, {"outcome", "failed"}});
    // The body does not use c, but the handler refers to the consumer only weakly, so c keeps it
    // alive as long as the server holds this closure. Capturing ok and failed by reference binds
    // to the counters themselves, not to the loop's local names.
    st_->server->Handle(type, [c = st_->comsumer, h = handler, &ok, &failed](const Context& ctx, const Task& t) {
      auto result = h(ctx, t);
      (result ? ok : failed).Increment();
      return result;
    });
  }
  st_->cron = std::make_unique<tools::scheduler::Scheduler>(o.clock);
  st_->status = std::make_shared<StatusJob>(o.refresh, o.spawn, st_->helper ? st_->helper->StatusRefreshes() : nullptr);
  if (o.hooks) {
    // The hooks hold the state weakly: they do not prolong its life, and they do nothing once the
    // watcher is gone.
    std::weak_ptr<State> weak = st_;
    framework::app::OnSuspend([weak] {
      if (auto s = weak.lock()) {
        s->stopped = true;
        s->server->Stop();
      }
    });
    // Its grace (2 s) stays inside the application's shutdown budget, so
    // running tasks are back to pending before the process exits.
    framework::app::OnShutdown([weak] {
      if (auto s = weak.lock()) s->server->Close();
    });
  }
  return true;
}

Status TaskWatcher::RefreshDeviceStatus() {
  if (!st_->cron) return Fail("task watcher not initialised");
  // The closure owns a share of the status job, so a tick does not depend on the watcher's state.
  return st_->cron->Add(kStatusSchedule, [job = st_->status] { job->Tick(); });
}

// A schedule that cannot be added is logged and the task server is started all the same. The
// spawned thread holds the server itself, not the watcher, so the server object lasts until its
// Run returns.
void TaskWatcher::Run() {
  if (!st_->server) return;
  if (auto st = RefreshDeviceStatus(); !st) log::Errorf("refresh device status error: {}", st.error());
  auto started = st_->options.spawn([server = st_->server] {
    if (auto st = server->Run(); !st) log::Errorf("task watcher run error: {}", st.error());
  });
  if (!started) log::Errorf("task watcher run error: {}", started.error());
}

Status TaskWatcher::Stop() {
  // Set even when there is no server. The flag is atomic because the suspend hook sets it too,
  // possibly on another thread; it says that a stop was asked for, not that running tasks have
  // ended.
  st_->stopped = true;
  if (st_->server) st_->server->Stop();
  return {};
}

bool TaskWatcher::IsStopped() const { return st_->stopped; }

Status TaskWatcher::Close() {
  if (st_->server) st_->server->Close();
  return {};
}

void Initialize(const framework::app::RegisterFunc& reg, std::shared_ptr<helper::Helper> helper,
                WatcherOptions options) {
  reg(kServiceID, std::make_shared<TaskWatcher>(std::move(helper), std::move(options)));
}

}  // namespace internal::tasks
