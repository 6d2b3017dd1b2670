/*
 * Runs tasks on a fixed set of workers sharing one queue ordered by due time. The three Post
 * methods go through State::Push, which wakes a worker; Work sleeps until the earliest task is due
 * and runs it with the mutex released. Each worker holds its own reference to State, so it can
 * finish a task after the pool object is gone; Stop does not wait for it.
 */
#include "internal/watcher/worker_pool.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <vector>

#include "framework/utils/log/log.h"

namespace internal::watcher {

namespace log = framework::log::plain;
using Clock = std::chrono::steady_clock;

namespace {
struct Entry {
  Clock::time_point due;
  std::uint64_t seq;  // first in, first out among tasks due at once
  WorkerPool::Task task;
  bool timer = false;  // not counted as work to do until it runs
};
// priority_queue keeps its greatest element on top, so the order is reversed: a later due time, or
// a higher seq at equal times, ranks lower.
struct Later {
  bool operator()(const Entry& a, const Entry& b) const { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }
};
}  // namespace

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::priority_queue<Entry, std::vector<Entry>, Later> queue;
  std::uint64_t seq = 0;
  int running = 0;
  std::size_t timers = 0;  // queued entries with `timer`
  bool stopped = false;

  void Push(Clock::time_point due, Task task, bool timer = false) {
    {
      std::lock_guard lock(mu);
      if (stopped) return;
      queue.push({due, seq++, std::move(task), timer});
      if (timer) ++timers;
    }
    cv.notify_one();
  }

  void Work() {
    std::unique_lock lock(mu);
    while (!stopped) {
      if (queue.empty()) {
        cv.wait(lock);
        continue;
      }
      const auto due = queue.top().due;
      if (due > Clock::now()) {
        // A Push may end this wait early with a task due sooner, so the loop looks at the top
        // again.
        cv.wait_until(lock, due);
        continue;
      }
      // top() is const, but moving the task out leaves due and seq, the only fields the order
      // uses, intact until the pop.
      Task task = std::move(const_cast<Entry&>(queue.top()).task);
      if (queue.top().timer) --timers;
      queue.pop();
      // Another worker may take the next task due meanwhile.
      if (!queue.empty()) cv.notify_one();
      // Raised under the same lock as the pop, so Idle cannot see the task as neither queued nor
      // running.
      ++running;
      lock.unlock();
      framework::middleware::RunRecovering(task);
      task = nullptr;  // its captures go before the task counts as done
      lock.lock();
      --running;
    }
  }
};

WorkerPool::WorkerPool(std::size_t workers, framework::middleware::Spawner spawn)
    : workers_(workers == 0 ? 1 : workers), spawn_(std::move(spawn)), st_(std::make_shared<State>()) {
  if (!spawn_) spawn_ = framework::middleware::StartDetached;
}

WorkerPool::~WorkerPool() { Stop(); }

framework::errors::Status WorkerPool::Start() {
  std::size_t started = 0;
  framework::errors::Status last;
  for (std::size_t i = 0; i < workers_; ++i) {
    auto st = spawn_([s = st_] { s->Work(); });
    if (st)
      ++started;
    else
      last = st;
  }
  if (started == 0) return last;
  if (started < workers_) log::Errorf("file watcher: {} of {} workers started: {}", started, workers_, last.error());
  return {};
}

void WorkerPool::Post(Task task) { st_->Push(Clock::now(), std::move(task)); }

void WorkerPool::PostAfter(std::chrono::milliseconds delay, Task task) {
  st_->Push(Clock::now() + delay, std::move(task));
}

void WorkerPool::PostTimer(std::chrono::milliseconds delay, Task task) {
  st_->Push(Clock::now() + delay, std::move(task), true);
}

bool WorkerPool::Idle() const {
  std::lock_guard lock(st_->mu);
  return st_->queue.size() == st_->timers && st_->running == 0;
}

void WorkerPool::Stop() {
  decltype(st_->queue) dropped;
  {
    std::lock_guard lock(st_->mu);
    st_->stopped = true;
    std::swap(dropped, st_->queue);
    st_->timers = 0;
  }
  st_->cv.notify_all();
  // The dropped tasks' captures are released here, outside the lock.
}

}  // namespace internal::watcher
