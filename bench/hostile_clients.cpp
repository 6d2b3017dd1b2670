// Well-behaved and hostile clients side by side against the real server
// with MariaDB and Redis: 50 logged-in clients run the load mix of
// api_load alone, then again while hostile clients send, over and over,
// 1 MiB JSON arrays to the log-in, heads of 20,000 header lines, bodies one
// byte a second, 64 MiB file parts to audited routes, list pages with a
// limit of 10^9, captcha images, requests that each carry a new random
// session token, and 64 MiB bodies to paths no route serves, and keep a
// few thousand connections trickling their heads from another loopback
// address (127.0.0.2). The ratio is the well-behaved clients' throughput
// under attack over their throughput alone; also their p99 under attack,
// the server's peak RSS and the peak size of its upload spool folder, and
// whether it lived through it.
//
//   hostile_clients [seconds per phase, default 20] [trickling connections, default 2000]
//
// BENCH_ONLY=json,headers,parts,pages,captcha,tokens,unrouted,bodies,heads
// runs only the attacks named, to tell which one costs what.
// BENCH_ATTACK_CPUS=N gives the attacking clients the last N processors of
// their own and the server, its stores' clients and the well-behaved
// clients the others, in both phases: on a network the attack's own
// sending runs on other machines, and on one host it otherwise takes the
// processors the server is measured on.
//
// Run it alone on the fixed ports: flock /tmp/stelvo-e2e.lock ...
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "api_mix.h"
#include "framework/utils/log/log.h"
#include "hostile_attacks.h"
#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using benchmix::Sample;

constexpr int kClients = 50;
// More courses than one page may hold, so a huge limit is seen cut.
constexpr int kExtraCourses = 1300;
constexpr std::size_t kBigJson = 1u << 20;
constexpr int kManyHeaders = 20000;
constexpr std::size_t kBigPart = 64u << 20;
constexpr int kTrickleBodies = 16;
constexpr std::size_t kUnroutedBody = 64u << 20;

// Bytes the files below a folder take on disk.
std::uint64_t DiskBytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
  }
  return total;
}

// The server's resident memory and its spool folder, sampled until stopped.
struct Sampler {
  Sampler(pid_t pid, fs::path spool)
      : thread([this, pid, spool = std::move(spool)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak_rss = std::max(peak_rss.load(), benchmix::MemoryMiB(pid, "VmRSS"));
            peak_spool = std::max(peak_spool.load(), static_cast<double>(DiskBytes(spool)) / (1 << 20));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  std::atomic<double> peak_rss{0}, peak_spool{0};
  std::jthread thread;
};

// The processors the attackers run on, and the others.
struct CpuSplit {
  cpu_set_t attack{};
  cpu_set_t rest{};
  int attack_count = 0;
  int total = 0;
};

// The last `count` processors this process may use for the attackers; none
// when `count` is 0 or leaves fewer than two for the rest.
std::optional<CpuSplit> SplitCpus(int count) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (count <= 0 || ::sched_getaffinity(0, sizeof all, &all) != 0) return std::nullopt;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  if (cpus.size() < static_cast<std::size_t>(count) + 2) return std::nullopt;
  CpuSplit split;
  CPU_ZERO(&split.attack);
  CPU_ZERO(&split.rest);
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    CPU_SET(cpus[i], i + static_cast<std::size_t>(count) >= cpus.size() ? &split.attack : &split.rest);
  }
  split.attack_count = count;
  split.total = static_cast<int>(cpus.size());
  return split;
}

bool Enabled(std::string_view kind) {
  const char* only = std::getenv("BENCH_ONLY");
  if (only == nullptr || *only == '\0') return true;
  const std::string list = std::string(",") + only + ",";
  return list.find("," + std::string(kind) + ",") != std::string::npos;
}

bool Alive(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void Report(const char* phase, const Sample& s, double secs) {
  std::printf("%s: %llu ok, %llu failed, %.0f req/s, p50 %.1f ms, p99 %.1f ms\n", phase,
              static_cast<unsigned long long>(s.ok), static_cast<unsigned long long>(s.failed),
              static_cast<double>(s.ok) / secs, benchmix::Percentile(s.latencies_ms, 0.50),
              benchmix::Percentile(s.latencies_ms, 0.99));
  benchmix::PrintRoutes(phase, s);
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds duration(argc > 1 ? std::max(1, std::atoi(argv[1])) : 20);
  const int trickling = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2000;
  framework::log::SetLevel(framework::log::Level::Warn);
  ::signal(SIGPIPE, SIG_IGN);
  const char* attack_cpus = std::getenv("BENCH_ATTACK_CPUS");
  const auto split = SplitCpus(attack_cpus != nullptr ? std::atoi(attack_cpus) : 0);
  // Before the server starts, so that it and every thread started from here
  // inherit the set; the attackers move to theirs below.
  if (split) ::sched_setaffinity(0, sizeof split->rest, &split->rest);
  // A socket per trickling connection.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // The server's upload spool folder is made below its temporary directory:
  // one of ours, so its size can be watched.
  testsupport::TempDir spool;
  e2e::ServerSettings settings;
  settings.env.push_back("TMPDIR=" + spool.path().string());
  benchmix::ApiFixture fixture("hostile_clients");
  fixture.Start(std::move(settings));
  const pid_t pid = fixture.server->Pid();
  const double idle_rss = benchmix::MemoryMiB(pid, "VmRSS");
  fixture.Populate(kClients + 1);
  for (int i = 0; i < kExtraCourses; ++i) (void)fixture.SaveCourse(benchmix::kCourses + i);
  const std::vector<std::string> good(fixture.tokens.begin(), fixture.tokens.begin() + kClients);
  const std::string hostile_token = fixture.tokens.back();
  const auto& courses = fixture.courses;

  Sampler sampler(pid, spool.path());
  const double load_before = benchmix::LoadAverage();
  const Sample alone = benchmix::RunHttp(good, courses, duration);
  const double rss_alone = benchmix::MemoryMiB(pid, "VmHWM");

  // The attack, started a few seconds before the measured phase so the
  // trickling connections are in place.
  std::atomic<bool> stop{false};
  hostile::Tally big_json, many_headers, big_parts, huge_pages, captchas, rotating, unrouted;
  hostile::Trickle bodies("127.0.0.1", kTrickleBodies,
                          hostile::Head("POST /site/login", "", "application/json", 4096) + std::string(4096, ' '),
                          hostile::Head("POST /site/login", "", "application/json", 4096).size());
  hostile::Trickle heads("127.0.0.2", trickling, hostile::Head("POST /site/login", "", "application/json", 2) + "{}",
                         0);
  const std::string json_request = hostile::BigJsonRequest(kBigJson);
  const std::string headers_request = hostile::ManyHeadersRequest(kManyHeaders);
  std::vector<std::jthread> attackers;
  for (int i = 0; i < 2 && Enabled("json"); ++i) {
    attackers.emplace_back([&] { hostile::RepeatRequest(stop, big_json, json_request); });
  }
  if (Enabled("headers")) {
    attackers.emplace_back([&] { hostile::RepeatRequest(stop, many_headers, headers_request); });
  }
  for (const char* path : {"/site/baidu-unbind", "/basics/upload"}) {
    if (!Enabled("parts")) break;
    attackers.emplace_back([&, path] { hostile::BigFilePart(stop, big_parts, path, hostile_token, kBigPart); });
  }
  for (int i = 0; i < 2 && Enabled("pages"); ++i) {
    attackers.emplace_back(
        [&] { hostile::ListPages(stop, huge_pages, "/record/list", hostile_token, R"({"limit":1000000000})"); });
  }
  if (Enabled("captcha")) {
    attackers.emplace_back([&] { hostile::ListPages(stop, captchas, "/site/captcha-image", "", "{}"); });
  }
  // A public route that runs its handler and one behind the login check.
  for (const char* path : {"/basics/info", "/record/list", "/basics/info", "/record/list"}) {
    if (!Enabled("tokens")) break;
    attackers.emplace_back([&, path] { hostile::RotatingTokens(stop, rotating, path, R"({"limit":20})"); });
  }
  // An unknown path, and one holding a decoded line break.
  for (const char* method_path : {"POST /no/such/route", "POST /%0a"}) {
    if (!Enabled("unrouted")) break;
    attackers.emplace_back([&, method_path] { hostile::UnroutedBody(stop, unrouted, method_path, kUnroutedBody); });
  }
  if (Enabled("bodies")) attackers.emplace_back([&] { bodies.Run(stop); });
  if (Enabled("heads")) attackers.emplace_back([&] { heads.Run(stop); });
  for (auto& attacker : attackers) {
    if (split) ::pthread_setaffinity_np(attacker.native_handle(), sizeof split->attack, &split->attack);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Sample attacked = benchmix::RunHttp(good, courses, duration);
  stop = true;
  attackers.clear();
  const double load_after = benchmix::LoadAverage();

  // Alive and still answering once the attack is over.
  const bool alive = Alive(pid);
  const e2e::Answer probe = fixture.api.Post("/record/list", benchmix::Json::object());
  sampler.thread.request_stop();
  sampler.thread.join();
  const double peak_rss = std::max(sampler.peak_rss.load(), benchmix::MemoryMiB(pid, "VmHWM"));
  auto done = fixture.server->Terminate();

  const double secs = static_cast<double>(duration.count());
  Report("alone", alone, secs);
  Report("under attack", attacked, secs);
  std::printf("hostile, 1 MiB JSON arrays to /site/login: %s\n", big_json.Text().c_str());
  std::printf("hostile, %d header lines: %s\n", kManyHeaders, many_headers.Text().c_str());
  std::printf("hostile, 64 MiB file parts to /site/baidu-unbind and /basics/upload: %s\n", big_parts.Text().c_str());
  std::printf("hostile, /record/list with limit 10^9 (%d courses): %s\n", benchmix::kCourses + kExtraCourses,
              huge_pages.Text().c_str());
  std::printf("hostile, /site/captcha-image: %s\n", captchas.Text().c_str());
  std::printf("hostile, a new random token on every request to /basics/info and /record/list: %s\n",
              rotating.Text().c_str());
  std::printf("hostile, 64 MiB bodies to /no/such/route and /%%0a: %s\n", unrouted.Text().c_str());
  std::printf("hostile, %d bodies one byte a second: %s\n", kTrickleBodies, bodies.tally.Text().c_str());
  std::printf("hostile, %d heads one byte a second from 127.0.0.2: %s\n", trickling, heads.tally.Text().c_str());
  std::printf("load average (1 min): %.1f before, %.1f after\n", load_before, load_after);
  if (split) {
    std::printf("processors: the attackers on the last %d of %d, the server and the other clients on the rest\n",
                split->attack_count, split->total);
  } else {
    std::printf("processors: all shared by the server, the attackers and the other clients\n");
  }
  std::printf("server RSS: idle %.1f MiB, peak alone %.1f MiB, peak %.1f MiB (goal < 256)\n", idle_rss, rss_alone,
              peak_rss);
  std::printf("spool folder: peak %.1f MiB on disk (goal < 64)\n", sampler.peak_spool.load());
  std::printf("server: %s after the attack, answered a list afterwards: %s, exit status %d\n",
              alive ? "running" : "GONE", probe.Code() == 0 ? "yes" : "no", done.status);
  std::printf("hostile_clients: p99 under attack %.1f ms (goal ≤ 100)\n",
              benchmix::Percentile(attacked.latencies_ms, 0.99));
  const double alone_rate = static_cast<double>(alone.ok) / secs;
  const double ratio = alone_rate > 0 ? static_cast<double>(attacked.ok) / secs / alone_rate : 0.0;
  std::printf("hostile_clients: ratio %.2f (goal 0.7)\n", alive ? ratio : 0.0);
  std::fflush(stdout);
  fixture.database.reset();
  std::_Exit(alive && done.status == 0 ? 0 : 1);
}
