#pragma once
// Counts the threads a backend object started, so an update can wait for
// its own reconciles and tests can wait for everything.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace internal::network {

class Background {
 public:
  // Runs fn on a detached thread counted in `group`; false (logged) when no
  // thread can be started. fn must own what it uses.
  bool Spawn(int group, std::function<void()> fn);
  void Wait(int group);
  void WaitAll();

  static constexpr int kReconcile = 0;
  static constexpr int kRefresh = 1;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int running[2] = {0, 0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace internal::network
