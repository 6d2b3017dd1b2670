#pragma once
// A bounded pool of connections, each used by one thread at a time. A
// lease hands one back on destruction unless it was discarded (a connection
// that lost its server); free capacity is refilled by the factory on demand.
// Shared by the SQL and Redis clients and the framework's MySQL layer.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/utils/errors/errors.h"

namespace framework::tools {

// The identity of the error Acquire answers once the pool is closed.
inline constexpr const char* kPoolClosed = "connection pool closed";

template <typename C>
class Pool : public std::enable_shared_from_this<Pool<C>> {
 public:
  using Clock = std::chrono::steady_clock;
  using Factory = std::function<framework::errors::Result<std::unique_ptr<C>>()>;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& o) noexcept {
      Release();
      pool_ = std::move(o.pool_);
      conn_ = std::move(o.conn_);
      idle_ = o.idle_;
      return *this;
    }
    ~Lease() { Release(); }
    C* operator->() const { return conn_.get(); }
    C& operator*() const { return *conn_; }
    // How long the connection sat unused before this lease (zero if new).
    Clock::duration Idle() const { return idle_; }
    // Drops the connection instead of returning it.
    void Discard() {
      if (pool_) pool_->Drop();
      conn_.reset();
      pool_.reset();
    }

   private:
    friend class Pool;
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<C> conn, Clock::duration idle)
        : pool_(std::move(pool)), conn_(std::move(conn)), idle_(idle) {}
    void Release() {
      if (pool_ && conn_) pool_->Return(std::move(conn_));
      pool_.reset();
    }
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<C> conn_;
    Clock::duration idle_{};
  };

  // A wait that never times out: Acquire blocks until a connection is free.
  static constexpr Clock::duration kWaitForever = Clock::duration::max();

  static std::shared_ptr<Pool> Make(Factory factory, size_t max_size, Clock::duration wait) {
    return std::shared_ptr<Pool>(new Pool(std::move(factory), max_size, wait));
  }

  // An idle connection, a new one while below the size, or the first one
  // handed back within the wait. Of the idle ones, the last one this thread
  // handed back is preferred (its buffers are still in this CPU's caches),
  // else the last one handed back.
  framework::errors::Result<Lease> Acquire() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mu_);
    std::optional<Clock::time_point> deadline;
    for (;;) {
      if (closed_) return framework::errors::Fail(framework::errors::Error(kPoolClosed, kPoolClosed));
      if (!idle_.empty()) {
        auto it = std::prev(idle_.end());
        for (auto r = idle_.rbegin(); r != idle_.rend(); ++r) {
          if (r->user == self) {
            it = std::prev(r.base());
            break;
          }
        }
        Idle e = std::move(*it);
        idle_.erase(it);
        lock.unlock();
        return Lease(this->shared_from_this(), std::move(e.conn), Clock::now() - e.since);
      }
      if (open_ < max_) {
        ++open_;
        lock.unlock();
        auto made = factory_();
        if (!made) {
          Drop();
          return std::unexpected(made.error());
        }
        return Lease(this->shared_from_this(), std::move(*made), Clock::duration::zero());
      }
      ++waiting_;
      if (wait_ == kWaitForever) {
        cv_.wait(lock);
        --waiting_;
        continue;
      }
      if (!deadline) deadline = Clock::now() + wait_;
      auto woke = cv_.wait_until(lock, *deadline);
      --waiting_;
      if (woke == std::cv_status::timeout && idle_.empty() && open_ >= max_) {
        return framework::errors::Fail("connection pool: no connection free in time");
      }
    }
  }

  // Closes idle connections; leased ones are closed when handed back.
  void Close() {
    std::deque<Idle> gone;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      open_ -= idle_.size();
      gone.swap(idle_);
    }
    cv_.notify_all();
  }

  size_t Open() const {
    std::lock_guard lock(mu_);
    return open_;
  }

  // How the pool is used right now (metrics).
  struct Usage {
    size_t open = 0, idle = 0, waiting = 0, max = 0;
  };
  Usage Use() const {
    std::lock_guard lock(mu_);
    return {open_, idle_.size(), waiting_, max_};
  }

 private:
  struct Idle {
    std::unique_ptr<C> conn;
    Clock::time_point since;
    std::thread::id user;  // the thread that handed it back
  };
  Pool(Factory f, size_t max, Clock::duration wait) : factory_(std::move(f)), max_(max ? max : 1), wait_(wait) {}

  void Return(std::unique_ptr<C> conn) {
    Idle e{std::move(conn), Clock::now(), std::this_thread::get_id()};
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (closed_) {
        --open_;
      } else {
        idle_.push_back(std::move(e));
      }
      wake = waiting_ > 0;
    }
    if (wake) cv_.notify_one();
  }
  void Drop() {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      --open_;
      wake = waiting_ > 0;
    }
    if (wake) cv_.notify_one();
  }

  Factory factory_;
  const size_t max_;
  const Clock::duration wait_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Idle> idle_;
  size_t open_ = 0;
  size_t waiting_ = 0;  // threads in Acquire waiting for a connection
  bool closed_ = false;
};

}  // namespace framework::tools
