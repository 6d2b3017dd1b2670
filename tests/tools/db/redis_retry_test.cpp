#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "tools/db/redis_client.h"

namespace {

// A stand-in Redis on loopback: the first `drop` connections read one
// command and close without answering (a server lost mid-command); later
// ones answer every command with ":1".
class DroppingServer {
 public:
  explicit DroppingServer(int drop) : drop_(drop) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DroppingServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }
  int Count(const std::string& command) {
    std::lock_guard l(mu_);
    int n = 0;
    for (size_t p = seen_.find("\r\n" + command + "\r\n"); p != std::string::npos;
         p = seen_.find("\r\n" + command + "\r\n", p + 1))
      ++n;
    return n;
  }

 private:
  void Serve() {
    int accepted = 0;
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      bool drop = accepted++ < drop_;
      std::thread([this, c, drop] {
        char buf[4096];
        for (;;) {
          ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          {
            std::lock_guard l(mu_);
            seen_.append(buf, static_cast<size_t>(n));
          }
          if (drop) break;
          if (write(c, ":1\r\n", 4) != 4) break;
        }
        close(c);
      }).detach();
    }
  }

  int drop_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string seen_;
};

TEST(RedisRetry, ACounterIsNeverSentTwiceButAReadIsRetried) {
  struct Case {
    std::vector<std::string> argv;
    bool retried;
  };
  const Case cases[] = {
      {{"INCR", "k"}, false}, {{"EVAL", "return 1", "0"}, false}, {{"SET", "k", "v", "NX"}, false},
      {{"GET", "k"}, true},   {{"SET", "k", "v"}, true},
  };
  for (const auto& c : cases) {
    DroppingServer server(1);
    tools::db::RedisClient client({"127.0.0.1", server.Port(), "", 0}, {});
    auto r = client.Do(c.argv);
    EXPECT_EQ(r.has_value(), c.retried) << c.argv[0];
    if (!r) {
      EXPECT_TRUE(r.error().Is(tools::db::kRedisConnection)) << r.error().Text();
    }
    // Give the server's reader a moment to record what arrived.
    for (int i = 0; i < 100 && server.Count(c.argv[0]) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.Count(c.argv[0]), c.retried ? 2 : 1) << c.argv[0];
  }
}

}  // namespace
