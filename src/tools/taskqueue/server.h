#pragma once
// The worker side of the task queue: a pool of worker threads that take
// due tasks from one or more weighted queues and hand each to the handler
// of its type.
//
// Every task runs under a lease that the server renews while the handler
// runs; completion and failure are fenced by that lease, so an answer that
// comes after the lease was lost changes nothing. A server that dies loses
// no task: once its leases run out the forwarder of any server counts the
// attempt as failed and runs the task again (while retries are left).
//
//   tools::taskqueue::Server server(options);
//   server.Handle("task:user:baidu:upload_file", [](const auto& ctx, const auto& task) { ... });
//   server.Run();  // until Close
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "framework/utils/errors/errors.h"
#include "tools/taskqueue/backoff.h"
#include "tools/taskqueue/clock.h"
#include "tools/taskqueue/options.h"
#include "tools/taskqueue/task.h"

namespace tools::taskqueue {

struct ServerOptions {
  Options redis;
  int concurrency = 10;  // handlers running at most at once
  // Queue name to weight: a worker looks at a queue first with a chance
  // proportional to its weight.
  std::map<std::string, int> queues{{std::string(kDefaultQueue), 10}};
  // A running task's lease and how often it is renewed; the lease spans
  // many renewals so that a short Redis outage does not start a second run.
  std::chrono::milliseconds lease{std::chrono::seconds(60)};
  std::chrono::milliseconds heartbeat{std::chrono::seconds(5)};
  // How often due tasks are moved to pending and expired leases recovered.
  std::chrono::milliseconds forward_period{std::chrono::milliseconds(250)};
  // How long an idle worker waits for a wake-up before looking again.
  std::chrono::milliseconds idle_wait{std::chrono::seconds(1)};
  // Pause after a failed Redis call before the next try.
  std::chrono::milliseconds error_pause{std::chrono::seconds(1)};
  // On Close: how long running handlers may go on after their context was
  // cancelled before their tasks are put back. Kept below the application's
  // shutdown budget, so the putting back happens before the process exits.
  std::chrono::milliseconds shutdown_grace{std::chrono::seconds(2)};
  Backoff backoff = DefaultBackoff;  // called from several worker threads at once
  // Failed tasks kept for inspection: at most this many, none older.
  int archive_max = 10000;
  std::chrono::milliseconds archive_max_age{std::chrono::hours(24 * 90)};
};

namespace detail {
struct ServerState;
}

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // Close
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers the handler of a task type; call before Start. A task whose
  // type has none fails with "handler not found for task \"<type>\"".
  void Handle(const std::string& type, Handler handler);

  // Starts the workers, the lease renewal and the forwarder; returns at once.
  framework::errors::Status Start();
  // Start, then wait until Close.
  framework::errors::Status Run();
  // Takes no new task; running ones finish normally.
  void Stop();
  // Shuts down: stops taking tasks, cancels the running tasks' contexts,
  // gives their handlers the shutdown grace, and puts the tasks still
  // running back to pending without spending a retry.
  void Close();

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace tools::taskqueue
