#pragma once
// Flags of the watcher's recovery, each taken by a guard that gives it back
// on every way out, a throw included: a flag left up would switch its
// recovery off for the process's life.
//
//   if (auto turn = gate.Enter()) {
//     do { Walk(); } while (turn->Again());
//   }
#include <atomic>
#include <mutex>
#include <optional>

namespace internal::watcher {

// Lowers a raised flag when it goes, unless told to keep it up (the work
// that lowers it later was handed on).
class RaisedFlag {
 public:
  // Raises `flag`; `Raised()` is false when it was up already.
  explicit RaisedFlag(std::atomic<bool>& flag) : flag_(flag), raised_(!flag.exchange(true)) {}
  ~RaisedFlag() {
    if (raised_ && !kept_) flag_ = false;
  }
  RaisedFlag(const RaisedFlag&) = delete;
  RaisedFlag& operator=(const RaisedFlag&) = delete;
  bool Raised() const { return raised_; }
  void Keep() { kept_ = true; }

 private:
  std::atomic<bool>& flag_;
  bool raised_;
  bool kept_ = false;
};

// Work that runs one at a time: a request while it runs makes the running
// one go round once more, however many came.
class RunGate {
 public:
  class Turn {
   public:
    explicit Turn(RunGate& gate) : gate_(&gate) {}
    Turn(Turn&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (gate_) gate_->End();
    }
    // Whether a request came meanwhile (then the turn goes on and the
    // request is taken); otherwise the turn ends here.
    bool Again() {
      if (!gate_) return false;
      std::lock_guard lock(gate_->mu_);
      if (gate_->again_) {
        gate_->again_ = false;
        return true;
      }
      gate_->running_ = false;
      gate_ = nullptr;
      return false;
    }

   private:
    RunGate* gate_;
  };

  // A turn, or none when one runs (which is then asked to go round again).
  std::optional<Turn> Enter() {
    std::lock_guard lock(mu_);
    if (running_) {
      again_ = true;
      return std::nullopt;
    }
    running_ = true;
    return std::optional<Turn>(std::in_place, *this);
  }
  bool Running() const {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  // A turn given up early (a throw): the requests it carried go with it.
  void End() {
    std::lock_guard lock(mu_);
    running_ = false;
    again_ = false;
  }

  mutable std::mutex mu_;
  bool running_ = false;
  bool again_ = false;
};

}  // namespace internal::watcher
