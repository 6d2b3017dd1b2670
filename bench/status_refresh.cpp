// One device-status refresh over N HTTP-driven fake devices (200 unless the
// first argument says otherwise, a multiple of 20) of which 10 %
// never answer, placed so that every page of 20 holds two of them. Such a
// page cannot finish before the device client's 5-second limit, so the
// floor of a run is pages x 5 s; the ratio is the run's time over that
// floor. Also prints the peak number of threads the run adds.
//
// The fakes live in a child process (forked before any thread exists), so
// the thread count watched here is the refresh's alone.
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recorddevice/fake_device.h"
#include "framework/config/config.h"
#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper.h"
#include "support/services.h"
#include "support/store_sections.h"
#include "tools/db/engine.h"
#include "tools/db/redis_client.h"
#include "tools/netdisk/client.h"
#include "tools/request/transport.h"

namespace {

using Clock = std::chrono::steady_clock;
int kDevices = 200;  // set once from the command line, before the fork
constexpr int kPageSize = 20;
constexpr int kSilentPerPage = 2;
constexpr double kSessionLimitSeconds = 5.0;
constexpr double kGoal = 1.1;
constexpr int kMaxRunThreads = 3 * kPageSize;
constexpr int kRedisDb = 7;  // device states of this run only

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "status_refresh: %s\n", what.c_str());
  std::exit(2);
}

bool Silent(int index) {
  const int at = index % kPageSize;
  return at == 3 || at == 13;  // two per page
}

// A listener that takes connections (the kernel's backlog) and never answers.
int SilentListener() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0)
    Die("cannot open a silent listener");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The child: starts the fakes, writes their ports (one a line) and waits to
// be killed.
[[noreturn]] void RunFakes(int out) {
  std::vector<std::unique_ptr<fakes::FakeRecordDevice>> devices;
  std::string ports;
  for (int i = 0; i < kDevices; ++i) {
    if (Silent(i)) {
      ports += std::to_string(SilentListener()) + "\n";
      continue;
    }
    fakes::FakeRecordDevice::Options o;
    o.keep_log = false;
    o.device_id = 30000000 + i;
    devices.push_back(std::make_unique<fakes::FakeRecordDevice>(o));
    if (auto st = devices.back()->Start(); !st) Die("start fake device: " + st.error().Text());
    ports += std::to_string(devices.back()->Port()) + "\n";
  }
  (void)!::write(out, ports.data(), ports.size());
  ::close(out);
  for (;;) ::pause();
}

int Threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

std::string Yq(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::shared_ptr<tools::db::Engine> Open(framework::config::Store& store, const std::string& section) {
  tools::db::EngineOptions eo;
  eo.sql_log_sink = [](std::string_view) {};
  auto engine = testsupport::OpenEngine(store, section, eo);
  if (!engine) Die("open database: " + engine.error().Text());
  return *engine;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kDevices = std::atoi(argv[1]);
  if (kDevices < kPageSize || kDevices % kPageSize != 0) Die("the number of devices must be a multiple of 20");
  int pipefd[2];
  if (::pipe(pipefd) != 0) Die("pipe");
  const pid_t child = ::fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    ::close(pipefd[0]);
    RunFakes(pipefd[1]);
  }
  ::close(pipefd[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  std::vector<int> ports;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    ports.push_back(std::stoi(text.substr(at, end - at)));
    at = end + 1;
  }
  if (static_cast<int>(ports.size()) != kDevices) Die("the fakes did not start");

  framework::log::SetLevel(framework::log::Level::Fatal);
  tools::request::GlobalInit();
  tools::recorddevice::SetDefaultLogin(framework::config::Live<std::string>::Fixed("admin"));

  // A private database, migrated, dropped at the end.
  const auto sql = testsupport::MySql();
  const auto redis = testsupport::Redis();
  const std::string database = fmt::format("stelvo_bench_status_{}", ::getpid());
  // The source tree: this file's path is relative to the build folder of the
  // benchmarks, which is where the executable lies.
  std::filesystem::path file(__FILE__);
  if (file.is_relative()) file = std::filesystem::read_symlink("/proc/self/exe").parent_path() / file;
  const auto source = file.parent_path().parent_path();
  framework::config::Store store;
  const std::string common =
      fmt::format("  type: mysql\n  host: {}\n  port: {}\n  username: {}\n  password: {}\n  sslMode: disable\n",
                  Yq(sql.host), sql.port, Yq(sql.user), Yq(sql.password));
  if (!store.LoadText(fmt::format("admin:\n{}  database: stelvo_test\n"
                                  "db:\n{}  database: {}\n  autoMigrate: true\n  migrationPath: {}\n"
                                  "redis:\n  address: {}\n  password: {}\n  db: {}\n",
                                  common, common, database, Yq((source / "migrations" / "mysql").string()),
                                  Yq(redis.host + ":" + std::to_string(redis.port)), Yq(redis.password), kRedisDb)))
    Die("settings");
  auto admin = Open(store, "admin");
  if (auto r =
          admin->Exec(fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", database));
      !r)
    Die("create database: " + r.error().Text());

  int status = 0;
  {
    auto db = Open(store, "db");
    auto rdb = testsupport::OpenRedis(store);
    if (!rdb) Die("redis: " + rdb.error().Text());
    internal::dao::DaoOptions o;
    internal::dao::CredentialCipher::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i + 1);
    o.cipher = std::make_shared<internal::dao::CredentialCipher>(key);
    internal::dao::Dao dao(db, *rdb, nullptr, o);
    for (int i = 0; i < kDevices; ++i) {
      internal::model::Device d;
      d.Name = fmt::format("room {}", i);
      d.IP = fmt::format("127.0.0.1:{}", ports[i]);
      d.DeviceID = std::to_string(30000000 + i);
      d.Type = 1;  // driven over HTTP; the default login
      if (auto st = dao.AddMorvaleDevice(d); !st) Die("store device: " + st.error().Text());
    }
    auto helper = internal::helper::NewHelper(
        tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), dao,
        internal::helper::HelperOptions{});

    auto run = [&] {
      auto start = Clock::now();
      if (auto st = helper->RefreshDeviceStatus(tools::request::Context::Background(), {}); !st)
        Die("refresh: " + st.error().Text());
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::printf("warm-up run: %.2f s\n", run());
    std::fflush(stdout);

    const int own = Threads();
    std::atomic<bool> done{false};
    std::atomic<int> peak{own};
    std::thread sampler([&] {
      while (!done) {
        int t = Threads();
        if (t > peak) peak = t;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const double took = run();
    done = true;
    sampler.join();

    const int pages = kDevices / kPageSize;
    const double floor = pages * kSessionLimitSeconds;  // every page holds a silent device
    int healthy = 0;
    for (int i = 0; i < kDevices; ++i) healthy += Silent(i) ? 0 : 1;
    std::printf("devices: %d (%d silent, %d per page), pages: %d, run: %.2f s, floor: %.2f s\n", kDevices,
                kDevices - healthy, kSilentPerPage, pages, took, floor);
    const int added = peak - own - 1;  // the sampler itself
    std::printf("peak threads: %d added by the run (process's own %d; goal <= %d)\n", added, own, kMaxRunThreads);
    const double ratio = took / floor;
    std::printf("status_refresh: ratio %.3f (goal ≤ %.1f)\n", ratio, kGoal);
    if (ratio > kGoal || added > kMaxRunThreads) status = 1;
    (void)db->Close();
  }
  (void)admin->Exec(fmt::format("DROP DATABASE IF EXISTS `{}`", database));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::fflush(stdout);
  std::_Exit(status);
}
