#pragma once
// The connection task queue of the listener: one thread per connection, at
// most a fixed number at once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/middleware/background.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

// One thread per connection: a handler that blocks for seconds on a peer
// never holds up other clients. A connection over the cap, or whose thread
// cannot start, is closed at once: the accepting thread never serves one,
// so one slow client cannot hold up every new connection. A thread whose
// connection ended waits a while for the next one (up to `spare` threads
// wait), so clients that connect and leave over and over cost no thread
// start and exit each. Shutdown() waits for every connection.
class ThreadPerConnection {
 public:
  ThreadPerConnection(std::size_t max_connections, middleware::Spawner start_thread, std::size_t spare = 0,
                      std::chrono::milliseconds spare_wait = std::chrono::seconds(30))
      : max_(max_connections), spare_(spare), spare_wait_(spare_wait), start_thread_(std::move(start_thread)) {
    if (!start_thread_) start_thread_ = middleware::StartDetached;
  }
  ThreadPerConnection(const ThreadPerConnection&) = delete;
  ThreadPerConnection& operator=(const ThreadPerConnection&) = delete;
  ~ThreadPerConnection() { StopSpares(); }

  // Runs fn on a connection's thread; false when the connection is over
  // the cap or no thread could start (fn is then dropped unrun, and the
  // caller closes the connection).
  bool Enqueue(std::function<void()> fn) {
    if (!Admit()) return false;
    auto task = std::make_shared<Task>(std::move(fn));
    if (HandToSpare(task)) return true;
    auto started =
        start_thread_([st = state_, task, spare = spare_, wait = spare_wait_] { Serve(*st, task, spare, wait); });
    if (started) return true;
    Release(*state_);
    log::Errorf("cannot start a connection thread: {}", started.error());
    return false;
  }

  // Waits for every connection to end.
  void Shutdown() {
    {
      std::unique_lock lk(state_->mu);
      state_->cv.wait(lk, [&] { return state_->active == 0; });
    }
    StopSpares();
  }

 private:
  using Task = std::function<void()>;
  struct State {
    std::mutex mu;
    std::condition_variable cv;  // a connection ended
    std::size_t active = 0;
    bool full_logged = false;  // one line per stretch at the cap
    // Threads waiting for a connection, and the connections handed to them
    // not yet taken (never more than the threads waiting).
    std::condition_variable spare_cv;
    std::size_t spares = 0;
    std::deque<std::shared_ptr<Task>> handed;
    bool stopping = false;
  };

  // A connection thread: serves its connection, then waits as a spare for
  // another one while there is room among the spares.
  static void Serve(State& st, std::shared_ptr<Task> task, std::size_t spare, std::chrono::milliseconds wait) {
    for (;;) {
      try {
        (*task)();
      } catch (...) {
        // The task gives back its socket and table entry by itself; the
        // thread's place is given back below whatever happened.
      }
      task.reset();
      Release(st);
      std::unique_lock lk(st.mu);
      if (st.stopping || st.spares >= spare) return;
      ++st.spares;
      st.spare_cv.wait_for(lk, wait, [&] { return !st.handed.empty() || st.stopping; });
      --st.spares;
      // A connection handed over is served even while stopping: it was let in.
      if (st.handed.empty()) return;
      task = std::move(st.handed.front());
      st.handed.pop_front();
    }
  }

  bool HandToSpare(const std::shared_ptr<Task>& task) {
    std::lock_guard lk(state_->mu);
    if (state_->stopping || state_->spares <= state_->handed.size()) return false;
    state_->handed.push_back(task);
    state_->spare_cv.notify_one();
    return true;
  }

  void StopSpares() {
    std::lock_guard lk(state_->mu);
    state_->stopping = true;
    state_->spare_cv.notify_all();
  }

  bool Admit() {
    std::lock_guard lk(state_->mu);
    if (state_->active < max_) {
      ++state_->active;
      state_->full_logged = false;
      return true;
    }
    if (!state_->full_logged) {
      state_->full_logged = true;
      log::Warnf("{} connections open: new connections are closed until one ends", max_);
    }
    return false;
  }

  static void Release(State& st) {
    std::lock_guard lk(st.mu);
    --st.active;
    st.cv.notify_all();
  }

  const std::size_t max_;
  const std::size_t spare_;
  const std::chrono::milliseconds spare_wait_;
  middleware::Spawner start_thread_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace framework::server::kit
