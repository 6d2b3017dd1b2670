#pragma once
// The first handler of every route: every line logged for the request
// carries its X-Request-Id; once the route has answered, the request is
// counted in the metrics (route, method, status, latency) and, unless
// "monitor.accessLog" is false, one access line is logged at info level:
// method, route, status, duration, user id, request id and remote address,
// never a token, a query or a body.
#include "framework/config/config.h"
#include "framework/server/kit/engine.h"

namespace api {

inline constexpr std::string_view kAccessLogKey = "monitor.accessLog";

framework::server::kit::HandlerFunc Observe(const framework::config::Store& config);

// Counts the time a request waited for a handler place.
void ObserveAdmissionWait(std::chrono::nanoseconds waited);

}  // namespace api
