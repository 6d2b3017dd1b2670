#pragma once
// The logged-in clients' route mix of the load benchmarks and its figures:
// each client its own keep-alive connection and session, calling
// "/devices/list", "/record/list", "/record/detail" and
// "/record/share-status" in turn until told to stop.
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.h"
#include "framework/utils/json/json.h"

namespace benchmix {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kRoutes[] = {"/devices/list", "/record/list", "/record/detail", "/record/share-status"};

// Resident memory of a process in MiB: "VmRSS" now or "VmHWM" (peak).
inline double MemoryMiB(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

// The figures swing with the other work on the machine: printed beside them.
inline double LoadAverage() {
  double one = -1;
  return ::getloadavg(&one, 1) == 1 ? one : -1;
}

struct Sample {
  std::uint64_t ok = 0, failed = 0;
  std::vector<double> latencies_ms;
  std::vector<double> route_ms[std::size(kRoutes)];  // the same, split by route
};

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

inline Sample Merge(const std::vector<Sample>& per) {
  Sample all;
  for (const auto& s : per) {
    all.ok += s.ok;
    all.failed += s.failed;
    all.latencies_ms.insert(all.latencies_ms.end(), s.latencies_ms.begin(), s.latencies_ms.end());
    for (std::size_t r = 0; r < std::size(kRoutes); ++r) {
      all.route_ms[r].insert(all.route_ms[r].end(), s.route_ms[r].begin(), s.route_ms[r].end());
    }
  }
  return all;
}

// Where the time goes: each route's share of the calls and its latencies.
inline void PrintRoutes(const char* side, const Sample& s) {
  for (std::size_t r = 0; r < std::size(kRoutes); ++r) {
    std::printf("  %s %-22s %7zu calls, p50 %6.1f ms, p99 %6.1f ms\n", side, kRoutes[r], s.route_ms[r].size(),
                Percentile(s.route_ms[r], 0.50), Percentile(s.route_ms[r], 0.99));
  }
}

inline framework::json::Json Body(int route, const std::string& course) {
  if (route == 0 || route == 1) return framework::json::Json::object();
  return framework::json::Json{{"record_id", course}};
}

// The HTTP side: each client its own keep-alive connection and session.
inline Sample RunHttp(const std::vector<std::string>& tokens, const std::vector<std::string>& courses,
                      std::chrono::seconds duration) {
  std::vector<Sample> per(tokens.size());
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    threads.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", e2e::kApiPort);
      client.set_keep_alive(true);
      // The client writes a request's headers and body apart; with Nagle on,
      // the body waits for the server's delayed ACK (40 ms), as no browser's
      // or curl's request does.
      client.set_tcp_nodelay(true);
      client.set_read_timeout(30, 0);
      httplib::Headers headers{{"Token", tokens[i]}};
      for (std::size_t n = i; !stop.load(std::memory_order_relaxed); ++n) {
        const int route = static_cast<int>(n % 4);
        const std::string body = framework::json::Dump(Body(route, courses[n % courses.size()]));
        const auto start = Clock::now();
        auto r = client.Post(kRoutes[route], headers, body, "application/json");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bool ok = false;
        if (r && r->status == 200) {
          auto j = framework::json::Parse(r->body);
          ok = j && j->is_object() && (*j)["status"] == 0;
        }
        ++(ok ? per[i].ok : per[i].failed);
        per[i].latencies_ms.push_back(ms);
        per[i].route_ms[route].push_back(ms);
      }
    });
  }
  std::this_thread::sleep_for(duration);
  stop = true;
  threads.clear();
  return Merge(per);
}

}  // namespace benchmix
