#pragma once
// A request context: lets a caller cancel an exchange or give it a deadline
// on top of the client's own time-out. Copies share one state, so a copy
// handed to another thread sees the cancellation.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tools::request {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The empty context: never done, no deadline.
  Context() = default;
  static Context Background() { return Context(); }
  // A context that Cancel() ends.
  static Context WithCancel();
  // A context that ends at the deadline (or when cancelled).
  static Context WithDeadline(Clock::time_point deadline);
  static Context WithTimeout(Clock::duration d) { return WithDeadline(Clock::now() + d); }

  void Cancel() const;
  // False for the empty context, which can never end.
  bool Cancellable() const { return state_ != nullptr; }
  // True once cancelled or past the deadline.
  bool Done() const;
  std::optional<Clock::time_point> Deadline() const;
  // "context canceled", "context deadline exceeded", or empty while live.
  std::string Err() const;

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::optional<Clock::time_point> deadline;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tools::request
