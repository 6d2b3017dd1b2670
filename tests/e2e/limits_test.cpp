// The server under Debian's default open-file limit for services (a soft
// limit of 1024): it raises the soft limit to the hard one at start and
// holds its connections at what the limit allows.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "e2e/api_client.h"
#include "e2e/server_process.h"
#include "support/services.h"
#include "support/subprocess.h"

namespace e2e {
namespace {

using framework::json::Json;
using namespace std::chrono_literals;

constexpr int kRedisDb = 13;

// Sockets of the test, closed when it ends.
class Connections {
 public:
  ~Connections() {
    for (int fd : fds_) ::close(fd);
  }
  // Opens `n` connections to the web API from 127.0.0.2 to 127.0.0.11 in
  // turn (under the cap per client address); false at the first that fails.
  bool Open(int n) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kApiPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < n; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      fds_.push_back(fd);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + static_cast<std::uint32_t>(i % 10));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    }
    return true;
  }
  // How many the server has closed (a read sees the end at once).
  int ClosedByServer() const {
    int closed = 0;
    for (int fd : fds_) {
      char c;
      if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++closed;
    }
    return closed;
  }

 private:
  std::vector<int> fds_;
};

// "Max open files  <soft>  <hard>  files" of a process.
std::string OpenFilesLine(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/limits", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Max open files")) return line;
  }
  return "";
}

// The descriptors a process holds.
std::size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own side of the connections.
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    lim.rlim_cur = lim.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    ASSERT_GE(lim.rlim_cur, 4096u);
    // The hard limit the server gets: a service's usual one, or ours when
    // lower (raising a hard limit takes a privilege the test may lack).
    hard_ = std::min<rlim_t>(lim.rlim_max, 524288);
    ASSERT_TRUE(database_.Create());
    ASSERT_TRUE(FlushRedis(kRedisDb));
  }

  ServerProcess Server(const std::string& nofile, std::string extra_config = {}) {
    ServerSettings s;
    s.extra_config = std::move(extra_config);
    s.database = database_.Name();
    s.redis_db = kRedisDb;
    s.command = fmt::format("/usr/bin/prlimit --nofile={} -- '{}'", nofile, ServerBinary());
    return ServerProcess(s);
  }

  PrivateDatabase database_{"mysql"};
  rlim_t hard_ = 0;
};

TEST_F(Limits, SoftLimitIsRaisedAndTwoThousandIdleConnectionsAreHeld) {
  // Idle connections are kept for 15 s, so all of them are held at once
  // however slowly this machine opens them.
  ServerProcess server =
      Server(fmt::format("1024:{}", hard_), "http:\n  keepAliveTimeout: 15s\n  headerTimeout: 15s\n");
  auto st = server.Start();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(std::regex_search(OpenFilesLine(server.Pid()), std::regex(fmt::format(R"(\s{0}\s+{0}\s)", hard_))))
      << OpenFilesLine(server.Pid());

  // The server's descriptors once the connections are open: every one of them
  // at once, far past the 1024 of the old soft limit.
  Connections idle;
  ASSERT_TRUE(idle.Open(2000));
  std::size_t seen = 0;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return (seen = OpenDescriptors(server.Pid())) > 2000; }, 10s)) << seen;
  // A new client is answered beside them.
  ApiClient api(kApiPort);
  Answer info = api.Post("/basics/info", Json::object());
  EXPECT_EQ(info.status, 200) << info.body;
  EXPECT_TRUE(info.body.find("\"status\"") != std::string::npos) << info.body;
  // Every connection was accepted and served by a thread, which closed it
  // once idle: none is left waiting unaccepted, as it would be after accept
  // failed for want of descriptors.
  int closed = 0;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return (closed = idle.ClosedByServer()) == 2000; }, 30s)) << closed;
  EXPECT_EQ(server.Output().find("does not fit the open-file limit"), std::string::npos) << server.Output();
  auto done = server.Terminate();
  EXPECT_EQ(done.status, 0) << done.err;
}

// A hard limit that cannot hold the default 4096 connections: the server
// says so and keeps its cap below it, so idle connections are closed
// before accept fails, and a new client is still served.
TEST_F(Limits, ConnectionsAreCappedToWhatTheLimitHolds) {
  ServerProcess server = Server("1024:1024");
  auto st = server.Start();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_NE(server.Output().find("http.maxConnections 4096 does not fit the open-file limit 1024: at most 256 "
                                 "connections are served at once"),
            std::string::npos)
      << server.Output();

  Connections idle;
  ASSERT_TRUE(idle.Open(1200));
  ApiClient api(kApiPort);
  Answer info;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        info = api.Post("/basics/info", Json::object());
        return info.status == 200;
      },
      20s))
      << info.status << " " << info.body;
  EXPECT_GT(idle.ClosedByServer(), 0);
  EXPECT_LT(OpenDescriptors(server.Pid()), 1024u);
  auto done = server.Terminate();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err.find("Too many open files"), std::string::npos) << done.err;
}

}  // namespace
}  // namespace e2e
