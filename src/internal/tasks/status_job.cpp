#include "internal/tasks/status_job.h"

#include <mutex>

#include "framework/utils/log/log.h"

namespace internal::tasks {

namespace log = framework::log::plain;

struct StatusJob::State {
  Refresh refresh;
  framework::middleware::Spawner spawn;
  int max_in_flight = kMaxRunsInFlight;
  mutable std::mutex mu;
  int in_flight = 0;

  void Done() {
    std::lock_guard lock(mu);
    --in_flight;
  }
};

StatusJob::StatusJob(Refresh refresh, framework::middleware::Spawner spawn, int max_in_flight)
    : st_(std::make_shared<State>()) {
  st_->refresh = std::move(refresh);
  st_->spawn = std::move(spawn);
  st_->max_in_flight = max_in_flight;
}

void StatusJob::Tick() {
  {
    std::lock_guard lock(st_->mu);
    if (st_->in_flight >= st_->max_in_flight) {
      log::Warnf("refresh device status skipped: {} runs still in flight", st_->in_flight);
      return;
    }
    ++st_->in_flight;
  }
  auto started = st_->spawn([st = st_] {
    // The place is freed however the run ends, a thrown exception included.
    struct Free {
      State& st;
      ~Free() { st.Done(); }
    } free{*st};
    // A fresh context per run: runs never cancel one another.
    if (auto r = st->refresh(tools::request::Context::Background()); !r)
      log::Errorf("refresh device status error: {}", r.error());
  });
  if (!started) {
    st_->Done();
    log::Errorf("refresh device status error: {}", started.error());
  }
}

int StatusJob::InFlight() const {
  std::lock_guard lock(st_->mu);
  return st_->in_flight;
}

}  // namespace internal::tasks
