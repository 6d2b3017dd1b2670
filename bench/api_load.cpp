// Load on the real server: 200 concurrent logged-in clients on a mixed
// workload ("/devices/list", "/record/list", "/record/detail",
// "/record/share-status") against the binary with MariaDB and Redis; then
// the reference: from 200 threads in this process, exactly the calls the
// handlers make (the session lookup, the helper operations with their device
// fan-out, the course-access query, and for the audited route the renewal
// and the audit record), on the same data with the same route mix. The
// ratio (successful HTTP requests/s over reference rounds/s) is the cost of
// HTTP, the middleware chain and JSON over the business layer.
//
//   api_load [seconds per side, default 60] [clients, default 200]
//
// The server binary: $STELVO_E2E_BINARY, else the one of this build tree.
// Also prints the server's resident memory at idle after start and its peak
// during the run, and from the server's own histograms the time requests
// queued for a handler place and each route's own time.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "api_mix.h"
#include "framework/utils/log/log.h"
#include "internal/model/audit_log.h"
#include "server_metrics.h"
#include "tools/api/context.h"

namespace {

using benchmix::Clock;
using benchmix::kRoutes;
using benchmix::Merge;
using benchmix::Sample;
using framework::json::Json;

// The reference side: the handlers' calls without HTTP.
Sample RunReference(internal::dao::Dao& dao, internal::helper::Helper& helper, const std::vector<std::string>& tokens,
                    const std::vector<std::string>& courses, std::chrono::seconds duration) {
  std::vector<Sample> per(tokens.size());
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    threads.emplace_back([&, i] {
      for (std::size_t n = i; !stop.load(std::memory_order_relaxed); ++n) {
        const int route = static_cast<int>(n % 4);
        const std::string& course = courses[n % courses.size()];
        const auto start = Clock::now();
        bool ok = false;
        auto user = dao.GetUserByToken(tokens[i]);
        if (user) {
          auto ctx = tools::api::Context::Detached();
          ctx.Set("user", *user);
          ctx.Set("token", tokens[i]);
          switch (route) {
            case 0:
              ok = helper.DeviceList(ctx, {}).has_value();
              break;
            case 1:
              ok = helper.RecordList(ctx, {}).has_value();
              break;
            case 2: {
              auto outside = dao.CoursesOutsideReach({course}, user->CanShowAllCourse(), user->UserSn);
              auto item = outside && outside->empty() ? helper.RecordDetail(ctx, {course})
                                                      : decltype(helper.RecordDetail(ctx, {course})){};
              ok = outside && item && dao.AddTokenExpiredTime(tokens[i]).has_value();
              if (ok) {
                internal::model::AuditLog entry;
                entry.UserID = user->ID;
                entry.Username = user->UserName;
                entry.Action = "查看录播详情";
                entry.Payload = framework::json::Dump(Json{{"record_id", course}});
                entry.Response = framework::json::Dump(Json(*item));
                entry.IP = "127.0.0.1";
                ok = helper.SaveLog(ctx, entry).has_value();
              }
              break;
            }
            default:
              ok = helper.ShareStatus(ctx, {course}).has_value();
          }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds duration(argc > 1 ? std::atoi(argv[1]) : 60);
  const int clients = argc > 2 ? std::atoi(argv[2]) : 200;
  framework::log::SetLevel(framework::log::Level::Warn);

  benchmix::ApiFixture fixture("api_load");
  fixture.Start();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double idle_rss = benchmix::MemoryMiB(fixture.server->Pid(), "VmRSS");
  fixture.Populate(clients);
  const auto& tokens = fixture.tokens;
  const auto& courses = fixture.courses;

  const double load_before = benchmix::LoadAverage();
  constexpr const char* kWait = "stelvo_http_admission_wait_seconds";
  constexpr const char* kRoute = "stelvo_http_request_duration_seconds";
  const auto wait_before = benchmetrics::Scrape(kWait);
  const auto route_before = benchmetrics::Scrape(kRoute);
  const Sample http = benchmix::RunHttp(tokens, courses, duration);
  const auto waited = benchmetrics::Minus(benchmetrics::Scrape(kWait), wait_before);
  const auto routes = benchmetrics::Minus(benchmetrics::Scrape(kRoute), route_before);
  const double peak_rss = benchmix::MemoryMiB(fixture.server->Pid(), "VmHWM");
  auto done = fixture.server->Terminate();
  const Sample reference = RunReference(*fixture.dao, *fixture.helper, tokens, courses, duration);

  const double secs = static_cast<double>(duration.count());
  const double http_rate = static_cast<double>(http.ok) / secs;
  const double ref_rate = static_cast<double>(reference.ok) / secs;
  std::printf("http: %llu ok, %llu failed, %.0f req/s, p50 %.1f ms, p99 %.1f ms\n",
              static_cast<unsigned long long>(http.ok), static_cast<unsigned long long>(http.failed), http_rate,
              benchmix::Percentile(http.latencies_ms, 0.50), benchmix::Percentile(http.latencies_ms, 0.99));
  benchmix::PrintRoutes("http", http);
  // Where the clients' latency went inside the server: queued for a
  // handler place, then the route's middlewares, handler and stores.
  benchmetrics::Print("queued for a handler", waited);
  benchmetrics::Print("route's own time", routes);
  std::printf("reference: %llu ok, %llu failed, %.0f rounds/s, p50 %.1f ms, p99 %.1f ms\n",
              static_cast<unsigned long long>(reference.ok), static_cast<unsigned long long>(reference.failed),
              ref_rate, benchmix::Percentile(reference.latencies_ms, 0.50),
              benchmix::Percentile(reference.latencies_ms, 0.99));
  benchmix::PrintRoutes("reference", reference);
  std::printf("load average (1 min): %.1f before, %.1f after both sides\n", load_before, benchmix::LoadAverage());
  std::printf("server RSS: idle %.1f MiB (goal < 48), peak %.1f MiB (goal < 128); exit status %d\n", idle_rss, peak_rss,
              done.status);
  std::printf("api_load: p99 %.1f ms (goal ≤ 50)\n", benchmix::Percentile(http.latencies_ms, 0.99));
  std::printf("api_load: ratio %.2f (goal ≥ 0.6)\n", ref_rate > 0 ? http_rate / ref_rate : 0.0);
  std::fflush(stdout);
  std::_Exit(0);
}
