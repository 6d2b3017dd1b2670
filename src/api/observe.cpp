/*
 * Measures and logs web requests at three points. Observe wraps the rest of a route's handlers and
 * times them, Answered counts each finished request and may write an access line, and
 * ObserveAdmissionWait records time spent queueing. The metric families are function-level
 * statics, created on first use and shared by later requests.
 */
#include "api/observe.h"

#include "api/web_server.h"
#include "framework/metrics/metrics.h"
#include "framework/server/kit/text.h"
#include "framework/utils/log/log.h"

namespace api {

namespace kit = framework::server::kit;
namespace metrics = framework::metrics;

namespace {

auto& Requests() {
  static auto& family =
      metrics::Counters("stelvo_http_requests_total", "Web API requests answered, by route, method and status");
  return family;
}

auto& Latency() {
  static auto& family = metrics::Histograms("stelvo_http_request_duration_seconds",
                                            "Time from the first handler to the answer, by route");
  return family;
}

}  // namespace

void ObserveAdmissionWait(std::chrono::nanoseconds waited) {
  // The static holds the single unlabelled series itself, so later calls go straight to Observe.
  static auto& wait =
      metrics::Histograms("stelvo_http_admission_wait_seconds", "Time a request waited for a handler place")
          .Add({}, metrics::LatencyBuckets());
  wait.Observe(metrics::Seconds(waited));
}

namespace {
// The method as a metric label: any method the server does not serve counts
// as "other", so made-up methods cannot add series without end.
std::string_view MethodLabel(std::string_view method) {
  // An empty method passes through as an empty label instead of becoming "other".
  if (method.empty() || kit::KnownMethod(method)) return method;
  return "other";
}
}  // namespace

kit::HandlerFunc Observe() {
  return [](kit::Context& c) {
    const auto started = std::chrono::steady_clock::now();
    // The request id the default handlers set in the answer.
    framework::log::RequestScope scope(c.Resp().Header("X-Request-Id"));
    // Runs the remaining handlers, so started must be taken before it and the latency recorded
    // after it. The scope lives until the lambda returns and so covers their log lines.
    c.Next();
    Latency()
        .Add({{"route", c.FullPath()}}, metrics::LatencyBuckets())
        .Observe(metrics::Seconds(std::chrono::steady_clock::now() - started));
  };
}

std::function<void(const kit::Answered&)> Answered(framework::config::Live<bool> access_log) {
  return [access_log = std::move(access_log)](const kit::Answered& a) {
    kit::Context& c = a.ctx;
    const std::string& route = c.FullPath();
    const std::string status = std::to_string(a.status);
    // Counting comes before the access-log check, so switching the log off leaves the metrics
    // complete. A request without a route is counted under an empty route label, though its access
    // line shows "-".
    Requests()
        .Add({{"route", route}, {"method", std::string(MethodLabel(c.Req().method))}, {"status", status}})
        .Increment();
    // An empty setting is tested first and means logging stays on; otherwise it is read anew for
    // each request, so a change takes effect at once.
    if (access_log && !access_log()) return;
    // The scope opened in Observe covers routed handlers only, so the request id is set again for
    // this line.
    framework::log::RequestScope scope(std::string(a.request_id));
    const auto* user = SessionUser(Context(c));
    framework::log::plain::Infof(
        "access {} {} {} {:.3f}ms user={} remote={}", c.Req().method, route.empty() ? "-" : route, status,
        std::chrono::duration<double, std::milli>(a.took).count(), user != nullptr ? user->ID : 0, c.RemoteAddr());
  };
}

}  // namespace api
