#pragma once
// Values that /metrics reports but that only a store can tell (devices by
// state, the task queue's depth): read on a thread of their own, so that a
// scrape reads the last values at once and never waits on a store that
// stalls.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/utils/errors/errors.h"

namespace stelvo {

// The last value a background read produced, or none yet.
template <typename T>
class Reading {
 public:
  std::optional<T> Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void Put(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
};

// Runs `refresh` now and then every `period` after each run ends, on one
// thread for the life of the process; an error when that thread cannot
// start.
framework::errors::Status RefreshEvery(std::chrono::seconds period, std::function<void()> refresh);

}  // namespace stelvo
