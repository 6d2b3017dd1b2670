/*
 * Starts each device-status refresh on a thread of its own, as long as the bound has a free place.
 * Tick takes the place before it spawns, and the run gives it back when it ends. Job and runs
 * share the state, so a run may outlive the StatusJob that started it.
 */
#include "internal/tasks/status_job.h"

#include "framework/utils/log/log.h"

namespace internal::tasks {

namespace log = framework::log::plain;

struct StatusJob::State {
  Refresh refresh;
  framework::middleware::Spawner spawn;
  std::shared_ptr<helper::RunBound> places;
};

StatusJob::StatusJob(Refresh refresh, framework::middleware::Spawner spawn, std::shared_ptr<helper::RunBound> places)
    : st_(std::make_shared<State>()) {
  st_->refresh = std::move(refresh);
  st_->spawn = std::move(spawn);
  st_->places = places ? std::move(places) : std::make_shared<helper::RunBound>(kMaxRunsInFlight);
}

void StatusJob::Tick() {
  if (!st_->places->TryEnter()) {
    log::Warnf("refresh device status skipped: {} runs still in flight", st_->places->InFlight());
    return;
  }
  auto started = st_->spawn([st = st_] {
    // The place is freed however the run ends, a thrown exception included.
    struct Free {
      State& st;
      ~Free() { st.places->Leave(); }
    } free{*st};
    // A fresh context per run: runs never cancel one another.
    if (auto r = st->refresh(tools::request::Context::Background()); !r)
      log::Errorf("refresh device status error: {}", r.error());
  });
  if (!started) {
    // The run never began, so its Free cannot return the place; without this Leave, each failed
    // start would use one up for good.
    st_->places->Leave();
    log::Errorf("refresh device status error: {}", started.error());
  }
}

int StatusJob::InFlight() const { return st_->places->InFlight(); }

}  // namespace internal::tasks
