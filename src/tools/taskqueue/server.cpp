#include "tools/taskqueue/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/utils/log/log.h"
#include "tools/db/redis_client.h"
#include "tools/taskqueue/clock.h"
#include "tools/taskqueue/keys.h"
#include "tools/taskqueue/scripts.h"

namespace tools::taskqueue {

namespace log = framework::log;
using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;
using tools::request::Context;

namespace {
constexpr std::string_view kLeaseExpired = "task lease expired: the worker stopped or lost Redis";
constexpr int kForwardBatch = 100;
// Beyond the time a blocking pop may take on the server's side.
constexpr std::chrono::milliseconds kBlockingMargin{2000};
}  // namespace

namespace detail {

struct Running {
  Task task;
  std::string owner;
  Context ctx;
  bool abandoned = false;  // put back by Close; the worker must not answer
};

struct ServerState {
  explicit ServerState(ServerOptions o)
      : opt(std::move(o)),
        keys(opt.redis.prefix),
        redis(std::make_shared<tools::db::RedisClient>(
            opt.redis.endpoint,
            tools::db::RedisOptions{.pool_size = static_cast<size_t>(std::max(opt.concurrency, 1)) + 4})),
        server_id(NewTaskId().substr(0, 16)) {}

  ServerOptions opt;
  Keys keys;
  std::shared_ptr<tools::db::RedisClient> redis;
  std::unordered_map<std::string, Handler> handlers;
  std::string server_id;
  std::atomic<std::uint64_t> attempts{0};

  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool stopping = false;           // no new tasks
  bool closing = false;            // Close under way
  bool closed = false;             // everything ends
  std::map<int, Running> running;  // by worker slot
  std::vector<bool> worker_done;
  std::vector<std::thread> workers;
  std::vector<std::thread> helpers;  // lease renewal, forwarder

  // Sleeps up to `d`; false when the server closes meanwhile.
  bool Sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return closed; });
  }
  bool Stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }
  bool Closed() {
    std::lock_guard lock(mu);
    return closed;
  }
};

}  // namespace detail

namespace {

using detail::ServerState;

// Logs the first failure of a series, not every retry of it.
class FailureLog {
 public:
  explicit FailureLog(std::string what) : what_(std::move(what)) {}
  void Failed(const Error& e) {
    if (!failing_) log::Errorf("taskqueue {} error: {}", what_, e);
    failing_ = true;
  }
  void Ok() { failing_ = false; }

 private:
  std::string what_;
  bool failing_ = false;
};

// The queues in the order a worker tries them this time: a weighted draw
// without replacement.
std::vector<std::string> QueueOrder(const std::map<std::string, int>& queues) {
  std::vector<std::pair<std::string, int>> left(queues.begin(), queues.end());
  std::vector<std::string> order;
  thread_local std::mt19937 gen{std::random_device{}()};
  while (!left.empty()) {
    int total = 0;
    for (const auto& [_, w] : left) total += w;
    int pick = std::uniform_int_distribution<int>(0, std::max(total, 1) - 1)(gen);
    size_t i = 0;
    for (; i + 1 < left.size(); ++i) {
      pick -= left[i].second;
      if (pick < 0) break;
    }
    order.push_back(left[i].first);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return order;
}

struct Taken {
  Task task;
  std::string owner;
};

// Moves the first pending task to the active set under a new lease; with
// `finished`, completes that task in the same step.
Result<std::optional<Taken>> Dequeue(ServerState& s, const Taken* finished) {
  std::vector<std::string> keys;
  if (finished != nullptr) {
    keys.push_back(s.keys.Task(finished->task.id));
    keys.push_back(s.keys.Active(finished->task.queue));
  }
  for (const auto& q : QueueOrder(s.opt.queues)) {
    keys.push_back(s.keys.Pending(q));
    keys.push_back(s.keys.Active(q));
  }
  std::string owner = fmt::format("{}:{}", s.server_id, ++s.attempts);
  std::vector<std::string> args{s.keys.TaskPrefix(), std::to_string(s.opt.lease.count()), owner};
  if (finished != nullptr) {
    args.push_back(finished->task.id);
    args.push_back(finished->owner);
  }
  auto r = RunScript(*s.redis, finished != nullptr ? DoneAndTakeScript() : DequeueScript(), keys, args);
  if (!r) return Fail(r.error());
  if (!r->task) return std::optional<Taken>{};
  return std::optional<Taken>(Taken{std::move(*r->task), std::move(owner)});
}

// Waits for a wake token of any queue, at most the idle wait.
Status WaitForWork(ServerState& s) {
  std::vector<std::string> argv{"BLPOP"};
  for (const auto& [q, _] : s.opt.queues) argv.push_back(s.keys.Wake(q));
  argv.push_back(s.keys.ServerWake(s.server_id));
  argv.push_back(fmt::format("{:.3f}", static_cast<double>(s.opt.idle_wait.count()) / 1000.0));
  auto r = s.redis->DoBlocking(argv, s.opt.idle_wait + kBlockingMargin);
  if (!r) return Fail(r.error());
  return {};
}

Status Invoke(const ServerState& s, const Context& ctx, const Task& task) {
  auto it = s.handlers.find(task.type);
  if (it == s.handlers.end() || !it->second) return Fail(fmt::format("handler not found for task \"{}\"", task.type));
  try {
    return it->second(ctx, task);
  } catch (const std::exception& e) {
    return Fail(e.what());
  } catch (...) {
    return Fail("task handler threw an unknown exception");
  }
}

// Reports the attempt's outcome, trying again while Redis is away. The
// scripts are fenced by the lease, so a repeat after a lost reply is a no-op.
void Answer(ServerState& s, const Taken& t, const Status& outcome) {
  const Task& task = t.task;
  if (!outcome) log::Warnf("task {} \"{}\" failed: {}", task.id, task.type, outcome.error());
  auto give_up = std::chrono::steady_clock::now() + s.opt.lease;
  FailureLog failures("answer");
  for (;;) {
    Status sent;
    if (outcome) {
      auto r = RunScript(*s.redis, DoneScript(), {s.keys.Task(task.id), s.keys.Active(task.queue)}, {task.id, t.owner});
      if (!r) sent = Fail(r.error());
    } else {
      auto r = RunScript(
          *s.redis, FailScript(),
          {s.keys.Task(task.id), s.keys.Active(task.queue), s.keys.Retry(task.queue), s.keys.Archived(task.queue)},
          {task.id, t.owner, outcome.error().Text(), std::to_string(s.opt.backoff(task.retried).count()),
           std::to_string(s.opt.archive_max), std::to_string(s.opt.archive_max_age.count()), s.keys.TaskPrefix()});
      if (!r) {
        sent = Fail(r.error());
      } else if (r->outcome == FailOutcome::kArchived) {
        log::Warnf("task {} \"{}\" archived after {} attempts", task.id, task.type, task.retried + 1);
      }
    }
    if (sent) return;
    failures.Failed(sent.error());
    // Past the lease the forwarder owns the task anyway.
    if (std::chrono::steady_clock::now() >= give_up || !s.Sleep(s.opt.error_pause)) return;
  }
}

// Puts a running task back in front of its queue, its retries unspent.
void Requeue(ServerState& s, const Task& task, const std::string& owner) {
  auto res =
      RunScript(*s.redis, RequeueScript(),
                {s.keys.Task(task.id), s.keys.Active(task.queue), s.keys.Pending(task.queue), s.keys.Wake(task.queue)},
                {task.id, owner, std::to_string(kWakeCap)});
  if (!res) log::Errorf("taskqueue: task {} not put back (its lease will run out): {}", task.id, res.error());
}

void WorkerLoop(const std::shared_ptr<ServerState>& s, int slot) {
  FailureLog failures("worker");
  std::optional<Taken> finished;  // succeeded, completion not yet sent
  for (;;) {
    if (s->Stopping()) {
      if (finished) Answer(*s, *finished, {});
      break;
    }
    auto got = Dequeue(*s, finished ? &*finished : nullptr);
    if (!got) {
      failures.Failed(got.error());
      // Whether the completion went through is unknown; sending it again
      // is harmless (fenced by the lease).
      if (finished) Answer(*s, *finished, {});
      finished.reset();
      s->Sleep(s->opt.error_pause);
      continue;
    }
    finished.reset();
    failures.Ok();
    if (!*got) {
      if (auto w = WaitForWork(*s); !w) {
        failures.Failed(w.error());
        s->Sleep(s->opt.error_pause);
      }
      continue;
    }
    Taken t = std::move(**got);
    Context ctx = Context::WithCancel();
    bool stopping;
    {
      std::lock_guard lock(s->mu);
      stopping = s->stopping;
      if (!stopping) s->running[slot] = detail::Running{t.task, t.owner, ctx};
    }
    if (stopping) {
      // Taken while Stop was under way: no handler starts after Stop.
      Requeue(*s, t.task, t.owner);
      break;
    }
    Status outcome = Invoke(*s, ctx, t.task);
    bool abandoned = false;
    {
      std::lock_guard lock(s->mu);
      abandoned = s->running[slot].abandoned;
      s->running.erase(slot);
    }
    s->cv.notify_all();
    if (abandoned) continue;
    if (outcome) {
      finished = std::move(t);  // completed together with the next take
    } else if (ctx.Done()) {
      // The shutdown cut the handler short: not a failure of the task.
      Requeue(*s, t.task, t.owner);
    } else {
      Answer(*s, t, outcome);
    }
  }
  {
    std::lock_guard lock(s->mu);
    s->worker_done[static_cast<size_t>(slot)] = true;
  }
  s->cv.notify_all();
}

// Renews the leases of the running tasks that are still ours.
void HeartbeatLoop(const std::shared_ptr<ServerState>& s) {
  FailureLog failures("lease renewal");
  while (s->Sleep(s->opt.heartbeat)) {
    std::vector<std::string> keys;
    std::vector<std::string> args{std::to_string(s->opt.lease.count()), s->keys.TaskPrefix()};
    {
      std::lock_guard lock(s->mu);
      for (const auto& [_, r] : s->running) {
        if (r.abandoned) continue;
        keys.push_back(s->keys.Active(r.task.queue));
        args.push_back(r.task.id);
        args.push_back(r.owner);
      }
    }
    if (keys.empty()) continue;
    auto r = RunScript(*s->redis, ExtendScript(), keys, args);
    if (r) {
      failures.Ok();
    } else {
      failures.Failed(r.error());
    }
  }
}

void ForwardLoop(const std::shared_ptr<ServerState>& s) {
  FailureLog failures("forwarder");
  do {
    for (const auto& [q, _] : s->opt.queues) {
      for (;;) {
        auto r = RunScript(
            *s->redis, ForwardScript(),
            {s->keys.Scheduled(q), s->keys.Retry(q), s->keys.Pending(q), s->keys.Wake(q), s->keys.Active(q),
             s->keys.Archived(q)},
            {s->keys.TaskPrefix(), std::to_string(kForwardBatch), std::to_string(kWakeCap), std::string(kLeaseExpired),
             std::to_string(s->opt.archive_max), std::to_string(s->opt.archive_max_age.count())});
        if (!r) {
          failures.Failed(r.error());
          break;
        }
        failures.Ok();
        if (r->expired > 0) log::Warnf("taskqueue: {} task lease(s) of queue \"{}\" expired", r->expired, q);
        // A full batch: more may be due.
        bool more = r->moved >= kForwardBatch || r->expired >= kForwardBatch;
        if (!more || s->Closed()) break;
      }
    }
  } while (s->Sleep(s->opt.forward_period));
}

// Ends every thread: waits for the workers until `deadline`, detaching
// those still inside a handler (they hold their own reference to the state).
void JoinAll(ServerState& s, std::chrono::steady_clock::time_point deadline) {
  for (auto& t : s.helpers) {
    if (t.joinable()) t.join();
  }
  {
    std::unique_lock lock(s.mu);
    // Workers stuck in a handler that Close gave up on are not waited for.
    s.cv.wait_until(lock, deadline, [&] {
      for (size_t i = 0; i < s.worker_done.size(); ++i) {
        auto it = s.running.find(static_cast<int>(i));
        if (!s.worker_done[i] && !(it != s.running.end() && it->second.abandoned)) return false;
      }
      return true;
    });
  }
  bool all_joined = true;
  for (size_t i = 0; i < s.workers.size(); ++i) {
    auto& t = s.workers[i];
    if (!t.joinable()) continue;
    bool done;
    {
      std::lock_guard lock(s.mu);
      done = s.worker_done[i];
    }
    if (done && t.get_id() != std::this_thread::get_id()) {
      t.join();
    } else {
      t.detach();
      all_joined = false;
    }
  }
  if (all_joined) s.redis->Close();
}

}  // namespace

Server::Server(ServerOptions options) : state_(std::make_shared<detail::ServerState>(std::move(options))) {
  if (!state_->opt.backoff) state_->opt.backoff = DefaultBackoff;
}

Server::~Server() { Close(); }

void Server::Handle(const std::string& type, Handler handler) {
  std::lock_guard lock(state_->mu);
  if (state_->started) {
    log::Errorf("taskqueue: handler of \"{}\" registered after start, ignored", type);
    return;
  }
  state_->handlers[type] = std::move(handler);
}

Status Server::Start() {
  auto& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.closed) return Fail("taskqueue: server closed");
  if (s.started) return Fail("taskqueue: server already started");
  if (s.opt.concurrency < 1) return Fail("taskqueue: concurrency must be at least 1");
  if (s.opt.queues.empty()) return Fail("taskqueue: no queue to serve");
  for (const auto& [q, w] : s.opt.queues) {
    if (q.empty() || w < 1) return Fail(fmt::format("taskqueue: bad queue \"{}\" with weight {}", q, w));
  }
  s.started = true;
  s.worker_done.assign(static_cast<size_t>(s.opt.concurrency), true);
  try {
    s.helpers.emplace_back(HeartbeatLoop, state_);
    s.helpers.emplace_back(ForwardLoop, state_);
    for (int i = 0; i < s.opt.concurrency; ++i) {
      s.worker_done[static_cast<size_t>(i)] = false;
      s.workers.emplace_back(WorkerLoop, state_, i);
    }
  } catch (const std::system_error& e) {
    if (s.workers.size() < s.worker_done.size()) s.worker_done[s.workers.size()] = true;
    s.stopping = s.closed = true;
    lock.unlock();
    s.cv.notify_all();
    JoinAll(s, std::chrono::steady_clock::now() + s.opt.idle_wait + kBlockingMargin);
    return Fail(fmt::format("taskqueue: cannot start worker thread: {}", e.what()));
  }
  return {};
}

Status Server::Run() {
  if (auto st = Start(); !st) return st;
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->closed; });
  return {};
}

namespace {

// Wakes this server's workers blocked on a queue so they see the stop now,
// not after their idle wait.
void WakeWorkers(ServerState& s) {
  std::vector<std::string> push{"RPUSH", s.keys.ServerWake(s.server_id)};
  for (int i = 0; i < s.opt.concurrency; ++i) push.emplace_back("1");
  auto r =
      s.redis->Transaction({push, {"PEXPIRE", push[1], std::to_string((s.opt.idle_wait + kBlockingMargin).count())}});
  if (!r) log::Debugf("taskqueue: workers not woken: {}", r.error());
}

}  // namespace

void Server::Stop() {
  bool wake;
  {
    std::lock_guard lock(state_->mu);
    wake = state_->started && !state_->stopping;
    state_->stopping = true;
  }
  state_->cv.notify_all();
  if (wake) WakeWorkers(*state_);
}

void Server::Close() {
  auto& s = *state_;
  bool wake = false;
  {
    std::lock_guard lock(s.mu);
    if (s.closed || s.closing) return;
    s.closing = true;
    wake = s.started && !s.stopping;
    s.stopping = true;
    for (auto& [_, r] : s.running) r.ctx.Cancel();
  }
  s.cv.notify_all();
  if (wake) WakeWorkers(s);
  std::vector<detail::Running> left;
  {
    std::unique_lock lock(s.mu);
    s.cv.wait_for(lock, s.opt.shutdown_grace, [&] { return s.running.empty(); });
    for (auto& [_, r] : s.running) {
      r.abandoned = true;
      left.push_back(r);
    }
  }
  // Tasks cut short by the shutdown run again later, their retries unspent.
  for (const auto& r : left) Requeue(s, r.task, r.owner);
  {
    std::lock_guard lock(s.mu);
    s.closed = true;
  }
  s.cv.notify_all();
  JoinAll(s, std::chrono::steady_clock::now() + s.opt.idle_wait + kBlockingMargin);
}

}  // namespace tools::taskqueue
