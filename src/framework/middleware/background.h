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
// An exception that leaves `work` ends that thread only, with the error line
// "panic recovered: <what>", never the process.
errors::Status StartDetached(std::function<void()> work);

// Runs `work` as StartDetached's threads do: an exception is logged as
// "panic recovered: <what>" and goes no further (for a worker that runs many
// tasks on one thread).
void RunRecovering(const std::function<void()>& work) noexcept;

// How a component starts its background work; tests swap in an inline runner.
using Spawner = std::function<errors::Status(std::function<void()>)>;

}  // namespace framework::middleware
