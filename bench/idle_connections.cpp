// What idle connections cost in memory per threading model: 5,000
// connections from 20 loopback addresses (127.0.0.2 to 127.0.0.21, 250
// each, under the per-address limit of 256), each having sent one request
// and read its answer, then idle on keep-alive; and in a second phase the
// same number each holding half a request head. Held on the real server
// binary (a thread per connection) and, as the reference, on a bare
// Boost.Asio/Beast server that serves every connection from one thread,
// event-driven. Prints both models' resident memory and threads; the ratio
// is 256 MiB over our resident memory with the connections held (the worse
// phase).
//
//   idle_connections [connections per address, default 250]
//
// The run sets http.maxConnections to 6000 (the default 4096 is below the
// 5,000), and http.keepAliveTimeout and http.headerTimeout to 120s, so that
// no connection is closed for idling while the rest are opened.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "api_mix.h"
#include "framework/utils/log/log.h"
#include "raw_http.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr int kAddresses = 20;
constexpr double kGoalMiB = 256;
const std::string kRequest =
    "POST /basics/info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
// Half of the same head: the server has read it and waits for the rest.
const std::string kHalfHead = kRequest.substr(0, kRequest.find("Content-Type") + 6);

// The reference: one connection of the event-driven server, answering each
// request with a small JSON envelope and waiting for the next.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket s) : sock_(std::move(s)) {}
  void Read() {
    parser_.emplace();
    parser_->header_limit(64u << 10);
    parser_->body_limit(64u << 10);
    http::async_read(sock_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->Answer();
    });
  }

 private:
  void Answer() {
    res_ = {http::status::ok, 11};
    res_.set(http::field::content_type, "application/json; charset=utf-8");
    res_.body() = R"({"data":{"name":"","logo":"","watermark":""},"message":"success","status":0})";
    res_.keep_alive(parser_->get().keep_alive());
    res_.prepare_payload();
    http::async_write(sock_, res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->res_.keep_alive()) return;
      self->res_ = {};
      self->Read();
    });
  }

  tcp::socket sock_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
};

void Accept(tcp::acceptor& acc) {
  acc.async_accept([&acc](beast::error_code ec, tcp::socket s) {
    if (!ec) std::make_shared<Session>(std::move(s))->Read();
    Accept(acc);
  });
}

[[noreturn]] void ServeReference(int listen_fd) {
  asio::io_context io(1);
  tcp::acceptor acc(io, tcp::v4(), listen_fd);
  Accept(acc);
  io.run();
  std::_Exit(0);
}

// A socket from `from` to 127.0.0.1:port, blocking with a 30 s limit on
// each send and receive; -1 on failure.
int Dial(const std::string& from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval tv{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Threads(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Resident memory of a process's thread stacks: its anonymous writable
// mappings of the default stack size (8 MiB less the guard page).
double StackRssMiB(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  std::string line;
  bool stack = false;
  double kib = 0;
  while (std::getline(in, line)) {
    unsigned long long from = 0, to = 0;
    char perms[8] = {};
    unsigned long long offset = 0, inode = 0;
    char dev[16] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu", &from, &to, perms, &offset, dev, &inode) == 6) {
      const unsigned long long size = to - from;
      stack = inode == 0 && std::string_view(perms) == "rw-p" && (size == (8u << 20) - 4096 || size == (8u << 20)) &&
              line.find('[') == std::string::npos;
    } else if (stack && line.starts_with("Rss:")) {
      kib += std::stod(line.substr(4));
    }
  }
  return kib / 1024;
}

// Connections still open from our side that the server has closed.
int ClosedByServer(const std::vector<int>& fds) {
  int closed = 0;
  for (const int fd : fds) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
  }
  return closed;
}

struct Held {
  double idle_mib = 0;  // before the connections
  int idle_threads = 0;
  int opened = 0, answered = 0, closed = 0;
  double rss_mib = 0;
  double stacks_mib = 0;  // of rss_mib, in thread stacks
  int threads = 0;
  double seconds = 0;  // to open them all

  double GrowthKiB() const { return opened > 0 ? (rss_mib - idle_mib) * 1024 / opened : 0.0; }
};

// Opens per_address connections from each address, each sending `what`
// (and reading the answer when `answered`), and measures the server with
// them all held.
Held Hold(pid_t server, int port, int per_address, const std::string& what, bool answered) {
  Held h;
  h.idle_mib = benchmix::MemoryMiB(server, "VmRSS");
  h.idle_threads = Threads(server);
  std::vector<std::vector<int>> fds(kAddresses);
  std::vector<int> ok(kAddresses, 0);
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> openers;
    for (int a = 0; a < kAddresses; ++a) {
      openers.emplace_back([&, a] {
        const std::string from = fmt::format("127.0.0.{}", a + 2);
        for (int i = 0; i < per_address; ++i) {
          const int fd = Dial(from, port);
          if (fd < 0) continue;
          fds[a].push_back(fd);
          if (!rawhttp::SendAll(fd, what)) continue;
          if (answered && rawhttp::ReadAnswer(fd).http == 200) ++ok[a];
        }
      });
    }
  }
  h.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Let the last connections' threads settle into their waits.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  h.rss_mib = benchmix::MemoryMiB(server, "VmRSS");
  h.stacks_mib = StackRssMiB(server);
  h.threads = Threads(server);
  std::vector<int> all;
  for (int a = 0; a < kAddresses; ++a) {
    h.opened += static_cast<int>(fds[a].size());
    h.answered += ok[a];
    all.insert(all.end(), fds[a].begin(), fds[a].end());
  }
  h.closed = ClosedByServer(all);
  for (const int fd : all) ::close(fd);
  return h;
}

void Print(const char* model, const char* phase, const Held& h, bool answered) {
  std::printf(
      "%s, %s: idle RSS %.1f MiB, %d threads; %d of %d held (%s%d closed by the server; opened in %.1f s): RSS %.1f "
      "MiB (+%.1f, %.1f KiB a connection; thread stacks %.1f MiB), %d threads\n",
      model, phase, h.idle_mib, h.idle_threads, h.opened - h.closed, h.opened,
      answered ? fmt::format("{} answered, ", h.answered).c_str() : "", h.closed, h.seconds, h.rss_mib,
      h.rss_mib - h.idle_mib, h.GrowthKiB(), h.stacks_mib, h.threads);
  std::fflush(stdout);
}

// One phase on a fresh event-driven reference server: forked while this
// process runs no other thread.
Held ReferencePhase(int per_address, const std::string& what, bool answered) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 4096) != 0 ||
      ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("idle_connections: listen");
    std::_Exit(1);
  }
  const pid_t ref = ::fork();
  if (ref == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ServeReference(lfd);
  }
  ::close(lfd);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Held h = Hold(ref, ntohs(addr.sin_port), per_address, what, answered);
  ::kill(ref, SIGKILL);
  ::waitpid(ref, nullptr, 0);
  return h;
}

// One phase on a fresh server binary.
Held OurPhase(int per_address, const std::string& what, bool answered, double& peak_mib) {
  e2e::ServerSettings settings;
  settings.extra_config = "http:\n  maxConnections: 6000\n  keepAliveTimeout: 120s\n  headerTimeout: 120s\n";
  benchmix::ApiFixture fixture("idle_connections");
  fixture.Start(std::move(settings));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Held h = Hold(fixture.server->Pid(), e2e::kApiPort, per_address, what, answered);
  peak_mib = std::max(peak_mib, benchmix::MemoryMiB(fixture.server->Pid(), "VmHWM"));
  auto done = fixture.server->Terminate();
  if (done.status != 0) std::printf("the server ended with status %d\n", done.status);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const int per_address = argc > 1 ? std::atoi(argv[1]) : 250;
  framework::log::SetLevel(framework::log::Level::Warn);
  // Both sides' connections: the client's ends here, the server's there.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < static_cast<rlim_t>(kAddresses) * static_cast<rlim_t>(per_address) + 256) {
    std::fprintf(stderr, "idle_connections: the open-file limit %llu is too small\n",
                 static_cast<unsigned long long>(files.rlim_cur));
    return 1;
  }
  const double load_before = benchmix::LoadAverage();

  // Each phase on a fresh process, so that neither finds the memory the
  // other left in its heap. The reference first: it forks.
  const char* kRef = "reference (Asio/Beast, one thread, event-driven)";
  const char* kOurs = "ours (a thread per connection)";
  const char* kKept = "kept alive after one request";
  const char* kHalf = "half a head sent";
  const Held ref_kept = ReferencePhase(per_address, kRequest, true);
  Print(kRef, kKept, ref_kept, true);
  const Held ref_half = ReferencePhase(per_address, kHalfHead, false);
  Print(kRef, kHalf, ref_half, false);
  double peak = 0;
  const Held kept = OurPhase(per_address, kRequest, true, peak);
  Print(kOurs, kKept, kept, true);
  const Held half = OurPhase(per_address, kHalfHead, false, peak);
  Print(kOurs, kHalf, half, false);

  const double worst = std::max(kept.rss_mib, half.rss_mib);
  const int n = kAddresses * per_address;
  std::printf("per connection: ours %.1f / %.1f KiB, reference %.1f / %.1f KiB (kept alive / half a head)\n",
              kept.GrowthKiB(), half.GrowthKiB(), ref_kept.GrowthKiB(), ref_half.GrowthKiB());
  std::printf("server: idle RSS %.1f MiB (goal < 48), peak %.1f MiB, with %d connections %.1f MiB (goal < %.0f)\n",
              kept.idle_mib, peak, n, worst, kGoalMiB);
  std::printf("load average (1 min): %.1f before, %.1f after\n", load_before, benchmix::LoadAverage());
  const bool all_held = kept.opened - kept.closed == n && half.opened - half.closed == n && kept.answered == n;
  if (!all_held) std::printf("not every connection was held: the ratio counts none\n");
  std::printf("idle_connections: ratio %.2f (goal >= 1)\n", all_held && worst > 0 ? kGoalMiB / worst : 0.0);
  std::fflush(stdout);
  std::_Exit(0);
}
