#pragma once
// The connection side of outbound HTTP: settings for dialling and TLS, a
// pool of idle connections, and the DNS and TLS-session caches shared by
// every exchange of the transport.
//
// On libcurl one connection cache cannot be shared by concurrent threads, so
// each pooled easy handle owns one connection; an exchange borrows a handle
// kept for its host (scheme, host and port) and hands it back afterwards.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tools::request {

// Once per process, before threads start (also done on first use).
void GlobalInit();

struct TransportOptions {
  using Clock = std::chrono::steady_clock;

  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // TCP keep-alive period of the connections dialled.
  std::chrono::seconds keep_alive{30};
  std::size_t max_idle_per_host = 2;
  std::size_t max_idle_total = 100;
  // Idle connections older than this are closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};
  // CA bundle used to verify servers; empty: the system's store. Servers are
  // always verified.
  std::string ca_file;
  // Clock of the idle bookkeeping (tests move it).
  std::function<Clock::time_point()> now;
};

class Transport {
 public:
  static std::shared_ptr<Transport> New(TransportOptions options = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  const TransportOptions& Options() const { return options_; }
  // Closes every idle connection.
  void CloseIdleConnections();
  // Idle connections kept now (after closing expired ones).
  std::size_t IdleCount();

  // Used by Request: borrow a handle for a host key and hand it back;
  // reusable=false closes its connection. The handle is a CURL*.
  void* Acquire(const std::string& host_key);
  void Release(const std::string& host_key, void* handle, bool reusable);
  // The share handle (CURLSH*) of the DNS and TLS-session caches.
  void* Share() const;

 private:
  explicit Transport(TransportOptions options);
  struct Pool;
  TransportOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tools::request
