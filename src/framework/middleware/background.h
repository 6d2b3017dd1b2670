#pragma once
// What the middleware's sweepers share: an injectable wall clock and a
// detached thread that may fail to start without taking the process down.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "framework/tools/clock.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware {

// The framework's clock; tests pass a manual one.
using Clock = std::shared_ptr<framework::tools::Clock>;

// The real wall clock.
Clock SystemClock();

// Whole Unix seconds of a point in time.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point t);

// Starts `work` on a detached thread; an error (the system's text) when the
// system refuses a thread. `work` must own copies of everything it touches.
errors::Status StartDetached(std::function<void()> work);

// How a component starts its background work; tests swap in an inline runner.
using Spawner = std::function<errors::Status(std::function<void()>)>;

}  // namespace framework::middleware
