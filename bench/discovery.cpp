// Discovery sweep time against silent hosts: every probe of a silent host
// runs into its time-out, so a sweep can only be fast by probing many hosts
// at once. The reference is one probe against one silent host, timed in the
// same run.
//
// The benchmark re-executes itself in a network namespace of its own (the
// fakes take 127.0.x.y:80) and keeps the fakes in a child process, so the
// thread count it watches is the sweep's alone.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recorddevice/fake_device.h"
#include "framework/config/live.h"
#include "tools/recorddevice/auto_find.h"
#include "tools/recorddevice/mapper.h"

namespace rd = tools::recorddevice;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kInNamespace = "STELVO_BENCH_NETNS";
constexpr int kDevices = 20;
constexpr std::size_t kPool = 256;
constexpr std::size_t kThreadSlack = 8;
constexpr double kGoal24 = 1.2;
constexpr double kGoal22 = 4.5;

// Exit code 2 means that the benchmark could not run; main answers 1 when a goal was missed. In
// the forked child, exiting also ends the parent's wait for readiness.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "discovery: %s\n", what.c_str());
  std::exit(2);
}

void BringLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &req) != 0) Die("cannot read loopback flags");
  // A new network namespace starts with its loopback down, and no 127.x address can be reached
  // until it is up. The flags are read first so that only IFF_UP changes.
  req.ifr_flags |= IFF_UP;
  if (ioctl(fd, SIOCSIFFLAGS, &req) != 0) Die("cannot set loopback up");
  close(fd);
}

std::string Host(std::uint32_t i) {  // i-th address of 127.0.0.0/22
  return fmt::format("127.0.{}.{}", i >> 8, i & 0xff);
}

// A listener that accepts and never answers.
int SilentListener(const std::string& host) {
  // Non-blocking, because RunFakes empties the queue by calling accept until it fails; on a
  // blocking socket the last call would hang and starve the other listeners.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(80);
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 512) != 0) {
    Die(fmt::format("listen {}:80: {}", host, std::strerror(errno)));
  }
  return fd;
}

// The fakes: 20 devices at the first hosts of 127.0.0.0/24, silent
// listeners on every other host address of 127.0.0.0/22. Runs until killed.
[[noreturn]] void RunFakes(int ready_fd) {
  std::vector<std::unique_ptr<fakes::FakeRecordDevice>> devices;
  for (int i = 1; i <= kDevices; ++i) {
    fakes::FakeRecordDevice::Options o;
    o.host = Host(static_cast<std::uint32_t>(i));
    o.port = 80;
    o.device_id = i;
    devices.push_back(std::make_unique<fakes::FakeRecordDevice>(o));
    if (!devices.back()->Start()) Die("fake device did not start");
  }
  int ep = epoll_create1(0);
  // Every host of the /22, the inner .0 and .255 included.
  for (std::uint32_t i = kDevices + 1; i < 1023; ++i) {
    // i runs from 21 to 1022: 1 to 20 belong to the devices, 0 and 1023 are the network and
    // broadcast addresses of the /22, which leaves 1,002 silent hosts.
    int fd = SilentListener(Host(i));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  // Sent only once every device and listener is up, since the parent starts timing after this
  // byte.
  char c = 1;
  if (write(ready_fd, &c, 1) != 1) Die("cannot signal readiness");
  // Accepted connections are kept open: closing one would show the prober an end of stream at
  // once, and the probe would no longer run into its time-out.
  std::vector<int> held;
  epoll_event events[64];
  while (true) {
    int n = epoll_wait(ep, events, 64, -1);
    for (int k = 0; k < n; ++k) {
      for (int conn; (conn = accept(events[k].data.fd, nullptr, nullptr)) >= 0;) held.push_back(conn);
    }
  }
}

int ThreadCount() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

struct Sweep {
  double seconds = 0;
  std::size_t found = 0;
  int peak_threads = 0;
};

Sweep TimeSweep(const std::string& cidr) {
  rd::Mapper mapper;
  rd::DiscoveryOptions options;
  options.pool_size = kPool;
  std::atomic<bool> done{false};
  std::atomic<int> peak{ThreadCount()};
  std::thread watcher([&] {
    while (!done) {
      int n = ThreadCount();
      if (n > peak) peak = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto start = Clock::now();
  auto found = mapper.AutoFind({}, cidr, options);
  Sweep s;
  // Taken before the join, so the watcher's last sleep of up to 5 ms does not count as sweep time.
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  watcher.join();
  if (!found) Die("sweep failed: " + found.error().Text());
  s.found = found->size();
  s.peak_threads = peak - 1;  // the watcher itself
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kInNamespace) == nullptr) {
    // Set before the exec, so that the re-executed program finds it and goes on to the benchmark
    // instead of running unshare again.
    setenv(kInNamespace, "1", 1);
    // -r maps the user to root in a new user namespace, which allows binding port 80 and raising
    // the loopback; -n gives the network namespace.
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"), argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    Die(std::string("cannot run unshare: ") + std::strerror(errno));
  }
  BringLoopbackUp();
  tools::recorddevice::SetDefaultLogin(framework::config::Live<std::string>::Fixed("admin"));

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) Die("pipe");
  pid_t fakes_pid = fork();
  if (fakes_pid < 0) Die("fork");
  if (fakes_pid == 0) {
    close(pipe_fds[0]);
    RunFakes(pipe_fds[1]);
  }
  // With the parent's copy of the write end closed, the read below returns 0 if the child dies
  // before it is ready; otherwise it would block for good.
  close(pipe_fds[1]);
  char c;
  if (read(pipe_fds[0], &c, 1) != 1) Die("fakes did not start");

  const auto timeout = rd::DiscoveryOptions{}.probe_timeout;
  auto start = Clock::now();
  // Host 100 lies above the 20 devices, so it is a silent listener. The time-out is the default,
  // which TimeSweep leaves in place too, so the ratios compare like with like.
  if (rd::CheckIP(Host(100), timeout)) Die("a silent host answered");
  const double reference = std::chrono::duration<double>(Clock::now() - start).count();
  const int baseline = ThreadCount();

  auto s24 = TimeSweep("127.0.0.0/24");
  auto s22 = TimeSweep("127.0.0.0/22");
  kill(fakes_pid, SIGKILL);
  waitpid(fakes_pid, nullptr, 0);

  const double r24 = s24.seconds / reference;
  // If 256 probes run at a time, the 234 silent hosts of the /24 fit in one time-out, while the
  // 1,002 of the /22 need four (1,002 / 256 = 3.9), so this ratio comes out near 4 rather than 1.
  const double r22 = s22.seconds / reference;
  const int extra = std::max(s24.peak_threads, s22.peak_threads) - baseline;
  std::printf("reference: one probe of a silent host %.2f s\n", reference);
  std::printf("/24: %.2f s, %zu devices found, ratio %.2f (goal %.1f)\n", s24.seconds, s24.found, r24, kGoal24);
  std::printf("/22: %.2f s, %zu devices found, ratio %.2f (goal %.1f)\n", s22.seconds, s22.found, r22, kGoal22);
  std::printf("peak threads above baseline: %d (goal <= %zu)\n", extra, kPool + kThreadSlack);
  // Both sweeps must find exactly 20, as the /22 adds only silent hosts to those of the /24.
  const bool ok = s24.found == kDevices && s22.found == kDevices && r22 <= kGoal22 &&
                  extra <= static_cast<int>(kPool + kThreadSlack);
  if (!ok) std::printf("discovery: a secondary goal was missed\n");
  std::printf("discovery: ratio %.2f (goal %.1f)\n", r24, kGoal24);
  return ok && r24 <= kGoal24 ? 0 : 1;
}
