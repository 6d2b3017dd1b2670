// End-to-end throughput of the task queue (enqueue, take under a lease,
// complete: every step one atomic script) with 10 workers and a handler that
// does nothing, against `redis-benchmark -t lpush` with 10 clients on the
// same private loopback redis-server, side by side.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils/log/log.h"
#include "support/subprocess.h"
#include "tools/db/redis_client.h"
#include "tools/taskqueue/client.h"
#include "tools/taskqueue/inspector.h"
#include "tools/taskqueue/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Used for redis-benchmark's connections, our workers and our producers alike, so both sides run
// at the same concurrency.
constexpr int kClients = 10;
// Must be a multiple of kClients: each producer enqueues kTasks / kClients = 4000 tasks, and
// OursRps waits until all 40000 are handled.
constexpr int kTasks = 40000;
constexpr int kRounds = 3;
constexpr double kGoal = 0.20;
constexpr const char* kPassword = "bench-pw";

// Requests per second of LPUSH as redis-benchmark measures it.
double ReferenceRps(int port) {
  auto r =
      testsupport::RunProgram({"/usr/bin/env", "redis-benchmark", "-h", "127.0.0.1", "-p", std::to_string(port), "-a",
                               kPassword, "-t", "lpush", "-c", std::to_string(kClients), "-n", "200000", "-q", "--csv"},
                              {}, 120s);
  // --csv: "test","rps",... then "LPUSH","123456.79",...
  auto pos = r.out.find("\"LPUSH\",\"");
  // The search includes the quotes and the comma, so it lands on the data row. Without that row
  // the output is printed and the rate is 0.
  if (pos == std::string::npos) {
    std::fprintf(stderr, "redis-benchmark output: %s %s\n", r.out.c_str(), r.err.c_str());
    return 0;
  }
  // The matched text is 9 characters long, so parsing starts at the first digit of the rate and
  // stops at the closing quote.
  return std::stod(r.out.substr(pos + 9));
}

// Tasks per second from the first enqueue to the last completion.
double OursRps(const tools::taskqueue::Options& options, int round) {
  auto o = options;
  // A prefix of its own, such as "bench:0:", keeps the keys of one round out of the counts of the
  // next.
  o.prefix = "bench:" + std::to_string(round) + ":";
  tools::taskqueue::ServerOptions so;
  so.redis = o;
  so.concurrency = kClients;
  // Declared before the server, so it outlives the handler that refers to it.
  std::atomic<int> handled{0};
  tools::taskqueue::Server server(so);
  server.Handle("noop",
                [&](const tools::request::Context&, const tools::taskqueue::Task&) -> framework::errors::Status {
                  ++handled;
                  return {};
                });
  if (!server.Start()) return 0;
  tools::taskqueue::Inspector inspector(o);
  // This pause and the server's start lie before the clock starts, so start-up does not count
  // against the rate.
  std::this_thread::sleep_for(200ms);

  auto start = Clock::now();
  std::vector<std::thread> producers;
  std::atomic<int> failures{0};
  for (int c = 0; c < kClients; ++c) {
    producers.emplace_back([&] {
      // Each producer has its own client, built inside the timed part, so its set-up counts toward
      // the result.
      tools::taskqueue::Client client(o);
      for (int i = 0; i < kTasks / kClients; ++i) {
        if (!client.Enqueue("noop", "{}", 0ms, 0, "default")) ++failures;
      }
    });
  }
  for (auto& p : producers) p.join();
  for (;;) {
    // The handler raises this counter before its task is completed in Redis, so reaching kTasks is
    // not yet the end. The inspector then confirms that nothing is active or pending. Testing the
    // local counter first spares Redis those extra queries during the run, and a failed Counts is
    // simply tried again.
    if (handled.load() >= kTasks) {
      auto c = inspector.Counts();
      if (c && c->active == 0 && c->pending == 0) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  // Taken before Close, so shutting the server down is not timed.
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures.load() > 0) std::fprintf(stderr, "enqueue failures: %d\n", failures.load());
  server.Close();
  return kTasks / secs;
}

}  // namespace

int main() {
  framework::log::SetLevel(framework::log::Level::Warn);
  testsupport::TempDir dir;
  int port = testsupport::FreeLoopbackPort();
  // Snapshots and the append-only file are both off, so persistence to disk does not disturb
  // either measurement.
  auto redis = testsupport::Spawn({"/usr/bin/env", "redis-server", "--port", std::to_string(port), "--bind",
                                   "127.0.0.1", "--dir", dir.path().string(), "--save", "", "--appendonly", "no",
                                   "--requirepass", kPassword});
  tools::taskqueue::Options options;
  options.endpoint = {"127.0.0.1", port, kPassword, 0};
  // Spawn does not wait for the server to listen, so each probe makes a new client and pings until
  // one gets an answer.
  bool up = testsupport::WaitUntil([&] {
    tools::db::RedisClient probe(options.endpoint, {});
    return probe.Ping().has_value();
  });
  if (!up) {
    std::fprintf(stderr, "redis-server did not start\n");
    return 1;
  }

  double best_ours = 0, best_ref = 0;
  for (int round = 0; round < kRounds; ++round) {
    double ref = ReferenceRps(port);
    double ours = OursRps(options, round);
    std::printf("round %d: queue %.0f tasks/s, lpush %.0f requests/s\n", round, ours, ref);
    // The two maxima are kept separately and may come from different rounds.
    best_ours = std::max(best_ours, ours);
    best_ref = std::max(best_ref, ref);
  }
  ::kill(redis.pid, SIGTERM);
  // Waits for redis-server to exit before main returns and the TempDir it works in is destroyed.
  testsupport::Wait(redis);
  // For example, 30000 tasks/s against 150000 requests/s gives 0.20, exactly the goal. Without a
  // reference rate the ratio is 0.
  double ratio = best_ref > 0 ? best_ours / best_ref : 0;
  std::printf("taskqueue_noop: ratio %.2f (goal %.2f)\n", ratio, kGoal);
  return 0;
}
