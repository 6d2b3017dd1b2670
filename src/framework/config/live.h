#pragma once
// A setting's value as a reader holds it: it asks for the current one at
// each use and never sees the store.
#include <functional>
#include <mutex>
#include <utility>

namespace framework::config {

// A value a reader follows while the program runs: each call returns the
// current one. The entry makes them over the store; tests over a fixed value.
template <class T>
class Live {
 public:
  Live() = default;
  explicit Live(std::function<T()> read) : read_(std::move(read)) {}
  static Live Fixed(T value) {
    return Live([v = std::move(value)] { return v; });
  }
  // Empty: T{} (an option record's default leaves it so only in tests).
  T operator()() const { return read_ ? read_() : T{}; }
  explicit operator bool() const { return static_cast<bool>(read_); }

 private:
  std::function<T()> read_;
};

// A Live that the entry hands a process-wide reader after start while other
// threads may already read it. The read runs outside the lock.
template <class T>
class HandedLive {
 public:
  void Set(Live<T> live) {
    std::lock_guard lock(mu_);
    live_ = std::move(live);
  }
  T operator()() const {
    Live<T> live;
    {
      std::lock_guard lock(mu_);
      live = live_;
    }
    return live();
  }

 private:
  mutable std::mutex mu_;
  Live<T> live_;
};

}  // namespace framework::config
