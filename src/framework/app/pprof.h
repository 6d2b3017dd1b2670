#pragma once
// The profiling listener: an HTTP server, on the loopback address unless
// set otherwise, serving profiling pages under /debug/pprof/ (to loopback
// peers only), and for monitoring /healthz (the process serves), /readyz
// (its stores and peers answer; 503 when one does not) and /metrics (the
// Prometheus text format).
#include <cstdint>
#include <string>

#include "framework/utils/errors/errors.h"

namespace framework::app {

inline constexpr const char* kDebugHost = "127.0.0.1";

// Binds host:<port> and serves on a thread of its own. A bind failure is
// returned; if serving ever stops afterwards the process ends (Fatal).
// Answers the address listened on.
errors::Result<std::string> StartDebugListener(std::uint16_t port, const std::string& host = kDebugHost);

}  // namespace framework::app
