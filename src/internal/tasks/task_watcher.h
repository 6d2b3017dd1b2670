#pragma once
// The task worker (service id 6): a pool of 10 workers of the Redis-backed
// task queue that handles the three task types, and the device-status
// refresh every 5 seconds.
//
//   internal::tasks::Initialize(app->RegSrvFunc(), helper, options);   // the entry
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "framework/app/service.h"
#include "internal/tasks/comsumer.h"
#include "internal/tasks/status_job.h"
#include "tools/db/redis_config.h"
#include "tools/scheduler/scheduler.h"
#include "tools/taskqueue/server.h"

namespace internal::tasks {

inline constexpr framework::app::ServiceID kServiceID = 6;
inline constexpr int kConcurrency = 10;
inline constexpr const char* kStatusSchedule = "@every 5s";

// What the worker uses outside itself; empty members take the program's own.
struct WatcherOptions {
  // The queue server's settings; nullopt: the Redis server below (the one
  // the data-access object enqueues on), concurrency 10 and the queue
  // "default" with weight 10.
  std::optional<tools::taskqueue::ServerOptions> server;
  tools::db::RedisConfig redis;
  // The scheduler's clock.
  std::shared_ptr<tools::scheduler::Clock> clock;
  // One refresh of every device's state.
  StatusJob::Refresh refresh;
  // Starts the status runs and the queue server's thread.
  framework::middleware::Spawner spawn;
  // Whether Init ties Stop and Close to SIGTSTP and shutdown.
  bool hooks = true;
  Operations operations;
};

class TaskWatcher : public framework::app::Service {
 public:
  TaskWatcher(std::shared_ptr<helper::Helper> helper, WatcherOptions options = {});
  ~TaskWatcher() override;

  // Builds the queue server, the consumer and the scheduler; connects to
  // nothing and starts no thread.
  bool Init() override;
  std::string Name() override { return "task watcher"; }
  // Adds the status job and runs the queue server on a thread of its own.
  void Run() override;

  std::string Type() const { return "task-watcher"; }
  std::string Address() const { return ""; }
  void Handle() {}
  // The queue takes no new task; running ones finish.
  Status Stop();
  bool IsStopped() const;
  // The queue shuts down; running tasks go back to pending.
  Status Close();

  // Adds the "@every 5s" status job to the scheduler.
  Status RefreshDeviceStatus();

  struct State;

 private:
  std::shared_ptr<State> st_;
};

void Initialize(const framework::app::RegisterFunc& reg, std::shared_ptr<helper::Helper> helper,
                WatcherOptions options = {});

}  // namespace internal::tasks
