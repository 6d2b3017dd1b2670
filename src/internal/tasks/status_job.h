#pragma once
// The device-status refresh that the scheduler ticks every 5 seconds. Each
// run gets a thread of its own, so a slow run (many silent devices) does
// not hold back the next tick; at most kMaxRunsInFlight runs go at once
// (counted with the refreshes that follow batch controls) and a tick that
// finds them all busy is skipped with a warning.
#include <functional>
#include <memory>

#include "framework/middleware/background.h"
#include "framework/utils/errors/errors.h"
#include "internal/helper/run_bound.h"
#include "tools/request/context.h"

namespace internal::tasks {

inline constexpr int kMaxRunsInFlight = helper::kMaxStatusRefreshes;

class StatusJob {
 public:
  // One refresh of every device.
  using Refresh = std::function<framework::errors::Status(const tools::request::Context&)>;

  // `places`: the bound shared with the other status refreshes (the business
  // layer's); nullptr: one of its own of kMaxRunsInFlight.
  explicit StatusJob(Refresh refresh, framework::middleware::Spawner spawn = framework::middleware::StartDetached,
                     std::shared_ptr<helper::RunBound> places = nullptr);

  // Starts one run unless the bound is reached; never waits for it.
  void Tick();
  // Runs started and not yet finished.
  int InFlight() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace internal::tasks
