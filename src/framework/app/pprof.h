#pragma once
// The profiling listener: an HTTP server on the loopback address only,
// serving profiling pages under /debug/pprof/.
#include <cstdint>
#include <string>

#include "framework/utils/errors/errors.h"

namespace framework::app {

inline constexpr const char* kDebugHost = "127.0.0.1";

// Binds 127.0.0.1:<port> and serves on a thread of its own. A bind failure
// is returned; if serving ever stops afterwards the process ends (Fatal).
// Answers the address listened on.
errors::Result<std::string> StartDebugListener(std::uint16_t port);

}  // namespace framework::app
