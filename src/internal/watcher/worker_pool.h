#pragma once
// A fixed number of worker threads over one queue of tasks, each due at a
// point in time: the watcher's size checks wait in the queue, not on a
// thread of their own, so a burst of thousands of files costs no more
// threads than the pool has.
//
//   WorkerPool pool(16, framework::middleware::StartDetached);
//   pool.Start();
//   pool.PostAfter(1s, [] { CheckSize(); });
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "framework/middleware/background.h"
#include "framework/utils/errors/errors.h"

namespace internal::watcher {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  WorkerPool(std::size_t workers, framework::middleware::Spawner spawn);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the workers; an error when not one of them could be started.
  framework::errors::Status Start();
  // Runs `task` as soon as a worker is free (after the tasks already due).
  void Post(Task task);
  // Runs `task` once `delay` has passed and a worker is free.
  void PostAfter(std::chrono::milliseconds delay, Task task);
  // The same for a task that only waits for its time (a retry, the
  // periodic rescan): until it runs it does not count against Idle.
  void PostTimer(std::chrono::milliseconds delay, Task task);
  // Workers end after their current task; tasks not yet run are dropped.
  void Stop();
  // Nothing queued (but timers) and nothing running.
  bool Idle() const;

  struct State;

 private:
  std::size_t workers_;
  framework::middleware::Spawner spawn_;
  std::shared_ptr<State> st_;
};

}  // namespace internal::watcher
