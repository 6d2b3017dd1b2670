#pragma once
// How many handlers run at once. Under load, every connection thread
// running its handler at the same time shares the CPU and the stores evenly,
// so a request's latency grows with its own cost and the slow routes make
// the tail; a few handlers at a time, admitted first come first served, give
// every request the same wait and keep the stores' queues short.
//
// A handler that holds its place longer than the slice (a device that
// answers slowly, a body arriving slowly, a long listing) gives it up to the
// first in line and goes on outside the count: a blocked handler never holds
// up the others for longer than the slice.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>

namespace framework::server::kit {

// Twice the processors (at least four): enough to keep them and the
// stores busy while one handler waits on a round trip.
std::size_t DefaultBusyHandlers();

class Admission {
 public:
  using Clock = std::chrono::steady_clock;

  // `places` 0: no limit.
  Admission(std::size_t places, Clock::duration slice) : places_(places), slice_(slice) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // A place, waited for on construction (whoever came first goes first) and
  // given back on destruction.
  class Pass {
   public:
    explicit Pass(Admission& gate) : gate_(gate) { gate_.Enter(*this); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { gate_.Leave(*this); }

   private:
    friend class Admission;
    Admission& gate_;
    std::list<Pass*>::iterator at_;
    Clock::time_point since_;
    bool counted_ = false;  // holds a place: neither past its slice nor unlimited
  };

  // Places held, and requests waiting for one (tests and diagnostics).
  std::size_t Busy() const;
  std::size_t Waiting() const;

 private:
  struct Waiter {
    explicit Waiter(Pass* p) : pass(p) {}
    Pass* pass;
    std::condition_variable cv;
    bool granted = false;
  };

  void Enter(Pass& pass);
  void Leave(Pass& pass);
  void Hold(Pass& pass);
  void WakeFirst();

  const std::size_t places_;
  const Clock::duration slice_;
  mutable std::mutex mu_;
  std::list<Pass*> busy_;      // by admission, oldest first
  std::deque<Waiter*> queue_;  // first come first
};

}  // namespace framework::server::kit
