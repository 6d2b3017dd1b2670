#pragma once
// The connection task queue of the listener: one thread per connection, at
// most a fixed number at once. Pulls in httplib.h; include it only where
// the library is used.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/middleware/background.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

// True on the accepting thread while it hands over a connection that the
// queue refused: the listener then closes that connection unserved.
inline thread_local bool t_connection_refused = false;

// One thread per connection: a handler that blocks for seconds on a peer
// never holds up other clients. A connection over the cap, or whose thread
// cannot start, is closed at once: the accepting thread never serves one,
// so one slow client cannot hold up every new connection. shutdown()
// waits for every connection.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ThreadPerConnection(std::size_t max_connections, middleware::Spawner start_thread)
      : max_(max_connections), start_thread_(std::move(start_thread)) {
    if (!start_thread_) start_thread_ = middleware::StartDetached;
  }

  void enqueue(std::function<void()> fn) override {
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    if (Admit()) {
      auto started = start_thread_([st = state_, task] {
        try {
          (*task)();
        } catch (...) {
          // The library closes the socket on its own paths; nothing to add.
        }
        Release(*st);
      });
      if (started) return;
      Release(*state_);
      log::Errorf("cannot start a connection thread: {}", started.error());
    }
    t_connection_refused = true;
    try {
      (*task)();
    } catch (...) {
    }
    t_connection_refused = false;
  }

  void shutdown() override {
    std::unique_lock lk(state_->mu);
    state_->cv.wait(lk, [&] { return state_->active == 0; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t active = 0;
    bool full_logged = false;  // one line per stretch at the cap
  };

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
  middleware::Spawner start_thread_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace framework::server::kit
