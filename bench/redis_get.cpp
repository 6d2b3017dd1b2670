// Redis GET through our pool, 16 threads, against redis-benchmark -t get
// with 16 clients on the same server and database (the local test server's
// password is on redis-benchmark's command line: it has no other way).
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/services.h"
#include "tools/db/redis_client.h"

namespace {

using namespace std::chrono_literals;
constexpr int kClients = 16;
// Alternating rounds, so a change of load on the shared machine hits both.
constexpr auto kWindow = 1s;
constexpr int kRounds = 5;

// Requests per second of redis-benchmark's GET test (its CSV output).
double Reference(const testsupport::RedisServer& s) {
  std::string cmd = fmt::format("redis-benchmark -a '{}' -h {} -p {} --dbnum 1 -c {} -n 40000 -t get --csv 2>/dev/null",
                                s.password, s.host, s.port, kClients);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char line[512];
  double rps = 0;
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    if (l.starts_with("\"GET\"")) rps = std::atof(l.substr(7).c_str());
  }
  pclose(p);
  return rps;
}

}  // namespace

int main() {
  auto s = testsupport::Redis();
  tools::db::RedisOptions options;
  options.pool_size = kClients;
  tools::db::RedisClient client({s.host, s.port, s.password, 1}, options);
  std::string key = fmt::format("stelvo:bench:{}", getpid());
  if (!client.Set(key, std::string(3, 'x'))) {
    std::fprintf(stderr, "redis not reachable\n");
    return 1;
  }
  auto ours_rate = [&] {
    std::atomic<bool> stop{false};
    std::atomic<long> total{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.emplace_back([&] {
        long n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          if (!client.Get(key)) ++failures;
          ++n;
        }
        total += n;
      });
    }
    std::this_thread::sleep_for(kWindow);
    stop = true;
    for (auto& th : threads) th.join();
    if (failures) std::fprintf(stderr, "failures: %ld\n", failures.load());
    return static_cast<double>(total) / std::chrono::duration<double>(kWindow).count();
  };
  (void)ours_rate();  // fills the pool
  double reference = 0, ours = 0;
  for (int r = 0; r < kRounds; ++r) {
    reference += Reference(s) / kRounds;
    ours += ours_rate() / kRounds;
  }
  (void)client.Del({key});
  double ratio = reference > 0 ? ours / reference : 0;
  std::printf("redis-benchmark %.0f/s, ours %.0f/s\n", reference, ours);
  std::printf("redis_get: ratio %.2f (goal 0.80)\n", ratio);
  return 0;
}
