#pragma once
// A small HTTP/1.1 server for fakes of peers: one thread per connection,
// keep-alive, bodies read on every method (GET included), and replies that
// can be delayed, trickled, cut short or refused.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace fakes {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (without regard to case), or "".
  std::string Header(std::string_view name) const;
  // First value of a query name, decoded ("+" as blank, %XX); nullopt when absent.
  std::optional<std::string> QueryValue(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waits this long before answering.
  std::chrono::milliseconds delay{0};
  // Sends the body one byte at a time with this pause between bytes.
  std::chrono::milliseconds trickle{0};
  // Closes the connection without answering.
  bool close_without_reply = false;
  // Sends the headers and half the body, then closes the connection.
  bool close_after_headers = false;
};

// Decodes one query or form component ("+" is a blank).
std::string QueryUnescape(std::string_view s);

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port; port 0 picks a free one.
  framework::errors::Status Start(const std::string& host = "127.0.0.1", std::uint16_t port = 0);
  // Closes the listener and every connection and waits for their threads.
  void Stop();

  std::uint16_t Port() const { return port_; }
  // "host:port".
  std::string Address() const;
  // Connections accepted since Start.
  std::size_t ConnectionsAccepted() const { return accepted_.load(); }

 private:
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Conn* conn);
  bool SendReply(int fd, const HttpRequest& req, const HttpReply& reply);
  bool Pause(std::chrono::milliseconds d) const;
  void ReapFinished();

  Handler handler_;
  std::string host_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::mutex mu_;
  std::list<std::unique_ptr<Conn>> conns_;
};

}  // namespace fakes
