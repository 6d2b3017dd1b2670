#pragma once
// Ends statements that outlive their time limit on the client side. The
// PostgreSQL client library waits for an answer without any limit, and a
// server-side statement_timeout cannot help when the network path stalls;
// so a watchdog thread shuts down the socket of a statement past its
// deadline, and the blocked call returns with a lost connection.
//
//   auto guard = StatementWatchdog::Instance().Arm(PQsocket(pg), timeout);
//   ... blocking call ...
//   if (guard.Disarm()) { /* it was cut: report a time-out */ }
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace tools::db {

class StatementWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : dog_(other.dog_), id_(other.id_) { other.dog_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() { Disarm(); }
    // After this returns the socket is never touched again. True when the
    // deadline had passed and the socket was shut down.
    bool Disarm();

   private:
    friend class StatementWatchdog;
    Guard(StatementWatchdog* dog, std::uint64_t id) : dog_(dog), id_(id) {}
    StatementWatchdog* dog_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // The process's watchdog (its thread starts on the first Arm).
  static StatementWatchdog& Instance();

  // Watches `fd` for `limit`; a limit of zero or less watches nothing.
  Guard Arm(int fd, std::chrono::milliseconds limit);

 private:
  struct Entry {
    int fd = -1;
    Clock::time_point deadline;
    bool fired = false;
  };
  bool Disarm(std::uint64_t id);
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Entry> armed_;
  std::uint64_t next_id_ = 1;
  bool started_ = false;
};

}  // namespace tools::db
