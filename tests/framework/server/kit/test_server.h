/*
 * Runs an engine on a thread of its own so that a test can talk to it as a client. Handlers go on
 * the engine first; Start then binds, stores the port and serves, and Client and RawExchange
 * connect to that port. Answered requests are noted in an AccessLines, shared between the server's
 * threads and the test.
 */
#pragma once
// An engine served on an ephemeral loopback port for the length of a test.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/server/kit/engine.h"

namespace kittest {

struct AccessLines {
  // Guards lines; hold it when reading too.
  std::mutex mu;
  std::vector<std::string> lines;
};

inline framework::server::kit::Options QuietOptions(std::shared_ptr<AccessLines> sink) {
  framework::server::kit::Options o;
  o.keep_alive_timeout = std::chrono::seconds(1);
  // "METHOD path status", as the request was answered.
  o.on_answered = [sink](const framework::server::kit::Answered& a) {
    std::lock_guard lk(sink->mu);
    sink->lines.push_back(a.ctx.Req().method + " " + a.ctx.Req().path + " " + std::to_string(a.status));
  };
  return o;
}

class TestServer {
 public:
  explicit TestServer(framework::server::kit::Options opts) : engine(std::move(opts)) {}
  TestServer() : TestServer(QuietOptions(std::make_shared<AccessLines>())) {}
  ~TestServer() { Stop(); }

  void Start() {
    // Port 0 lets the system pick a free one. Binding here, not on the thread, means port is set
    // once Start returns.
    auto bound = engine.Bind("127.0.0.1", 0);
    if (!bound) throw std::runtime_error(bound.error().Text());
    port = *bound;
    thread_ = std::thread([this] { (void)engine.Serve(); });
  }
  void Stop() {
    // Makes a second Stop, or one without Start, do nothing.
    if (!thread_.joinable()) return;
    engine.Stop();
    thread_.join();
  }
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port);
    // Paths go out as the test wrote them, percent signs included.
    c.set_url_encode(false);
    c.set_read_timeout(20, 0);
    return c;
  }

  framework::server::kit::Engine engine;
  int port = 0;

 private:
  std::thread thread_;
};

// Sends raw bytes and reads until the server closes or `timeout` passes.
inline std::string RawExchange(int port, const std::string& request, int timeout_sec = 5) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return {};
  }
  // The limit holds for each recv, not for the whole exchange.
  timeval tv{timeout_sec, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace kittest
