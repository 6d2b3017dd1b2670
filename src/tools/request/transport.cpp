/*
 * Keeps libcurl easy handles for reuse between exchanges, in one list per host key. Acquire takes
 * a handle out of the pool or creates one, the borrower owns it meanwhile, and Release puts it
 * back or closes it. Both expire old entries first, as does IdleCount, so no background thread is
 * needed. One mutex guards the lists and their total; separate mutexes serve libcurl's shared DNS
 * and TLS-session caches.
 */
#include "tools/request/transport.h"

#include <curl/curl.h>

#include <array>
#include <deque>
#include <map>
#include <mutex>

namespace tools::request {

namespace {
std::once_flag g_curl_once;
}  // namespace

// Concurrent first callers wait here until libcurl is initialised, so no thread goes on with it
// half set up.
void GlobalInit() {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// The total equals the sum of all list sizes, so every push, pop and close must adjust it while mu
// is held.
struct Transport::Pool {
  struct Idle {
    CURL* handle;
    TransportOptions::Clock::time_point since;
  };

  std::mutex mu;
  std::map<std::string, std::deque<Idle>> idle;  // newest at the back
  std::size_t total = 0;

  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, so a thread using the DNS cache does not hold up one
  // using TLS sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->share_locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Pool*>(user)->share_locks[data].unlock(); }

  // Closes handles idle for longer than the limit; mu held.
  void Expire(TransportOptions::Clock::time_point now, std::chrono::milliseconds limit) {
    for (auto it = idle.begin(); it != idle.end();) {
      auto& list = it->second;
      // Release appends with the current time, so the front is the oldest and the loop can stop at
      // the first fresh entry. With a limit of 90 s, entries from 0 s and 50 s seen at 100 s lose
      // only the first.
      while (!list.empty() && now - list.front().since >= limit) {
        curl_easy_cleanup(list.front().handle);
        list.pop_front();
        --total;
      }
      it = list.empty() ? idle.erase(it) : std::next(it);
    }
  }

  void CloseAll() {
    for (auto& [key, list] : idle)
      for (auto& e : list) curl_easy_cleanup(e.handle);
    idle.clear();
    total = 0;
  }
};

std::shared_ptr<Transport> Transport::New(TransportOptions options) {
  GlobalInit();
  return std::shared_ptr<Transport>(new Transport(std::move(options)));
}

Transport::Transport(TransportOptions options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  if (!options_.now) options_.now = [] { return TransportOptions::Clock::now(); };
  pool_->share = curl_share_init();
  if (pool_->share != nullptr) {
    // libcurl calls these from whichever thread uses the share; the user pointer stays valid
    // because the pool lives on the heap for as long as the transport.
    curl_share_setopt(pool_->share, CURLSHOPT_LOCKFUNC, &Pool::Lock);
    curl_share_setopt(pool_->share, CURLSHOPT_UNLOCKFUNC, &Pool::Unlock);
    curl_share_setopt(pool_->share, CURLSHOPT_USERDATA, pool_.get());
    curl_share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

Transport::~Transport() {
  {
    std::lock_guard lock(pool_->mu);
    pool_->CloseAll();
  }
  // Runs after the pooled handles are closed, because libcurl refuses to free a share that is
  // still attached to a handle.
  if (pool_->share != nullptr) curl_share_cleanup(pool_->share);
}

void Transport::CloseIdleConnections() {
  std::lock_guard lock(pool_->mu);
  pool_->CloseAll();
}

std::size_t Transport::IdleCount() {
  std::lock_guard lock(pool_->mu);
  pool_->Expire(options_.now(), options_.idle_timeout);
  return pool_->total;
}

void* Transport::Share() const { return pool_->share; }

void* Transport::Acquire(const std::string& host_key) {
  {
    std::lock_guard lock(pool_->mu);
    pool_->Expire(options_.now(), options_.idle_timeout);
    auto it = pool_->idle.find(host_key);
    if (it != pool_->idle.end() && !it->second.empty()) {
      CURL* h = it->second.back().handle;  // the most recently used one
      it->second.pop_back();
      if (it->second.empty()) pool_->idle.erase(it);
      --pool_->total;
      return h;
    }
  }
  // Reached without the lock, so creating a handle does not block other threads; the result is
  // null if libcurl fails.
  return curl_easy_init();
}

void Transport::Release(const std::string& host_key, void* handle, bool reusable) {
  auto* h = static_cast<CURL*>(handle);
  if (h == nullptr) return;
  if (reusable) {
    std::lock_guard lock(pool_->mu);
    auto now = options_.now();
    pool_->Expire(now, options_.idle_timeout);
    auto& list = pool_->idle[host_key];
    // Both limits must have room. With 2 per host, a third handle returned for the same host is
    // closed below.
    if (list.size() < options_.max_idle_per_host && pool_->total < options_.max_idle_total) {
      list.push_back({h, now});
      ++pool_->total;
      return;
    }
    // The lookup above creates an empty list for a new host; dropping it keeps the map free of
    // hosts without handles.
    if (list.empty()) pool_->idle.erase(host_key);
  }
  curl_easy_cleanup(h);
}

}  // namespace tools::request
