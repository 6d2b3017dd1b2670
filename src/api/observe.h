#pragma once
// The first handler of every route: every line logged for the request
// carries its X-Request-Id, and the route's time is measured.
//
// Answered, the server's observer of every request it answers (routed or
// not, refused from its head or for its body): the request is counted in
// the metrics (route, method, status) and, while the access-log setting
// holds (followed live; empty: on), one access line is logged at info level: method, route ("-" for
// none), status, duration, user id, request id and remote address, never a
// token, a query or a body.
#include "framework/config/live.h"
#include "framework/server/kit/engine.h"

namespace api {

framework::server::kit::HandlerFunc Observe();
std::function<void(const framework::server::kit::Answered&)> Answered(framework::config::Live<bool> access_log);

// Counts the time a request waited for a handler place.
void ObserveAdmissionWait(std::chrono::nanoseconds waited);

}  // namespace api
