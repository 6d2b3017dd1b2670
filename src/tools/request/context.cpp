/*
 * Backs Context with one heap state that its copies share; the empty context holds none, so each
 * function here that may meet one tests the pointer before using it.
 */
#include "tools/request/context.h"

namespace tools::request {

Context Context::WithCancel() {
  Context c;
  c.state_ = std::make_shared<State>();
  return c;
}

Context Context::WithDeadline(Clock::time_point deadline) {
  Context c = WithCancel();
  c.state_->deadline = deadline;
  return c;
}

void Context::Cancel() const {
  if (state_) state_->cancelled.store(true);
}

bool Context::Done() const { return !Err().empty(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

// Cancellation is tested first, so a context both cancelled and past its deadline reports "context
// canceled".
std::string Context::Err() const {
  if (!state_) return {};
  if (state_->cancelled.load()) return "context canceled";
  if (state_->deadline && Clock::now() >= *state_->deadline) return "context deadline exceeded";
  return {};
}

}  // namespace tools::request
