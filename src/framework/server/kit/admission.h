#pragma once
// How many handlers run at once. Under load, every connection thread
// running its handler at the same time shares the CPU and the stores evenly,
// so a request's latency grows with its own cost and the slow routes make
// the tail; a few handlers at a time keep every request's wait short and
// the stores' queues short.
//
// Who goes next: requests come from callers (a session, else an address).
// While requests wait, the caller that has had the least handler time goes
// first, in order of arrival among equals, so one caller's stream of costly
// requests (huge pages, bodies that arrive slowly) holds about one caller's
// share of the places instead of one place per connection it opens. A caller
// coming back after a pause starts level with the least served caller
// waiting, and one running far ahead is held at most a few slices behind.
//
// A handler that holds its place longer than the slice (a device that
// answers slowly, a body arriving slowly, a long listing) gives it up to the
// next in line and goes on outside the count: a blocked handler never holds
// up the others for longer than the slice.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

namespace framework::server::kit {

// Twice the processors (at least four): enough to keep them and the
// stores busy while one handler waits on a round trip.
std::size_t DefaultBusyHandlers();

class Admission {
  struct Caller;

 public:
  using Clock = std::chrono::steady_clock;

  // `places` 0: no limit.
  Admission(std::size_t places, Clock::duration slice);
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // A place for one of `caller`'s requests, waited for on construction and
  // given back on destruction.
  class Pass {
   public:
    explicit Pass(Admission& gate, std::string_view caller = {}) : gate_(gate) { gate_.Enter(*this, caller); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { gate_.Leave(*this); }

   private:
    friend class Admission;
    Admission& gate_;
    Caller* caller_ = nullptr;
    std::list<Pass*>::iterator at_;
    Clock::time_point since_;
    bool counted_ = false;  // holds a place: neither past its slice nor unlimited
  };

  // Places held, requests waiting for one, callers remembered (tests and
  // diagnostics).
  std::size_t Busy() const;
  std::size_t Waiting() const;
  std::size_t Callers() const;

 private:
  struct Waiter {
    Waiter(Pass* p, std::uint64_t n) : pass(p), arrival(n) {}
    Pass* pass;
    std::uint64_t arrival;
    std::condition_variable cv;
    bool granted = false;
  };
  // One caller's account. Its address stays put while any of its requests
  // is inside (the map's nodes do not move).
  struct Caller {
    std::uint64_t key = 0;
    Clock::duration used{};
    std::deque<Waiter*> waiting;  // first come first; not empty: it has a turn in the line
    std::size_t inside = 0;       // requests waiting, holding a place or past their slice
  };
  // A caller in line: ordered by handler time had, then by the arrival of
  // its first waiting request.
  struct Turn {
    Clock::duration used;
    std::uint64_t arrival;
    Caller* caller;
    bool operator<(const Turn& o) const { return used != o.used ? used < o.used : arrival < o.arrival; }
  };

  void Enter(Pass& pass, std::string_view caller);
  void Leave(Pass& pass);
  void Hold(Pass& pass);
  void Charge(Caller& caller, Clock::duration held);
  void Queue(Caller& caller, Waiter& waiter);
  Waiter* Next() const;
  Waiter* PopNext();
  void WakeNext();
  Caller& Arrive(std::string_view key);
  void Depart(Caller& caller);

  const std::size_t places_;
  const Clock::duration slice_;
  const Clock::duration lead_;  // how far one caller may run ahead of the line
  mutable std::mutex mu_;
  std::list<Pass*> busy_;  // by admission, oldest first
  std::unordered_map<std::uint64_t, Caller> callers_;
  std::set<Turn> line_;         // callers with requests waiting
  Clock::duration floor_{};     // handler time of the last caller let in from the line
  std::uint64_t arrivals_ = 0;  // numbers the waiting requests
  std::size_t waiting_ = 0;
};

}  // namespace framework::server::kit
