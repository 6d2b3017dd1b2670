#pragma once
// The connection task queue of the listener: one thread per connection.
// Pulls in httplib.h; include it only where the library is used.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "framework/utils/log/log.h"

namespace framework::server::kit {

// One thread per connection: a handler that blocks for seconds on a peer
// never holds up other clients. shutdown() waits for every connection.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    {
      std::lock_guard lk(state_->mu);
      ++state_->active;
    }
    try {
      std::thread([st = state_, task] {
        try {
          (*task)();
        } catch (...) {
          // The library closes the socket on its own paths; nothing to add.
        }
        std::lock_guard lk(st->mu);
        --st->active;
        st->cv.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      {
        std::lock_guard lk(state_->mu);
        --state_->active;
      }
      // Serve it on the accepting thread rather than drop the socket.
      log::Errorf("cannot start a connection thread: {}", e.what());
      try {
        (*task)();
      } catch (...) {
      }
    }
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
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace framework::server::kit
