#pragma once
// How many handlers run at once. Under load, every connection thread
// running its handler at the same time shares the CPU and the stores evenly,
// so a request's latency grows with its own cost and the slow routes make
// the tail; a few handlers at a time keep every request's wait short and
// the stores' queues short.
//
// Who goes next: requests come from callers (a session, else an address),
// and wait first come first served, every request about as long. A caller
// whose requests overlap (many connections sending costly requests, bodies
// that arrive slowly) has an account of the handler time they had while it
// kept requests inside, and its next requests queue as if they came that
// much later, at most a few slices: it holds about one caller's share of
// the places instead of one place per connection, and still gets its turn
// within those few slices. Callers that send one request at a time never
// wait longer than first come first served.
//
// A handler that holds its place longer than the slice (a device that
// answers slowly, a body arriving slowly, a long listing) gives it up to the
// next in line and goes on outside the count: a blocked handler never holds
// up the others for longer than the slice.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

  // Places held, requests waiting for one, callers with requests inside
  // (tests and diagnostics).
  std::size_t Busy() const;
  std::size_t Waiting() const;
  std::size_t Callers() const;

 private:
  struct Waiter {
    Waiter(Pass* p, Clock::time_point d, std::uint64_t n) : pass(p), due(d), arrival(n) {}
    Pass* pass;
    Clock::time_point due;  // when it came, plus its caller's handler time
    std::uint64_t arrival;
    std::condition_variable cv;
    bool granted = false;
  };
  // One caller's account, kept while any of its requests is inside (the
  // map's nodes do not move).
  struct Caller {
    std::uint64_t key = 0;
    Clock::duration used{};  // handler time had since it came, at most the lead
    std::size_t inside = 0;  // requests waiting, holding a place or past their slice
  };
  struct ByDue {
    bool operator()(const Waiter* a, const Waiter* b) const {
      return a->due != b->due ? a->due < b->due : a->arrival < b->arrival;
    }
  };

  void Enter(Pass& pass, std::string_view caller);
  void Leave(Pass& pass);
  void Hold(Pass& pass);
  void Charge(Caller& caller, Clock::duration held);
  void GrantFirst();
  void HandOnWatch();
  Caller& Arrive(std::string_view key);
  void Depart(Caller& caller);

  const std::size_t places_;
  const Clock::duration slice_;
  const Clock::duration lead_;  // the most a caller's requests are set back
  mutable std::mutex mu_;
  std::list<Pass*> busy_;  // by admission, oldest first
  std::unordered_map<std::uint64_t, Caller> callers_;
  std::set<Waiter*, ByDue> line_;
  // The one waiter that watches the oldest holder's slice for the whole line
  // (the others sleep until their turn); null while nobody waits.
  Waiter* watcher_ = nullptr;
  std::uint64_t arrivals_ = 0;  // numbers the waiting requests
};

}  // namespace framework::server::kit
