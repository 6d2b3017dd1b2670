// The default handlers every request passes.
#include <random>

#include <fmt/format.h>

#include "framework/server/kit/engine.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

namespace {
std::string NewRequestID() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t a = rng(), b = rng();
  // UUID version 4 layout.
  a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFFF, b >> 48,
                     b & 0xFFFFFFFFFFFFULL);
}
}  // namespace

HandlerFunc RequestID() {
  return [](Context& c) { c.Resp().SetHeader("X-Request-Id", NewRequestID()); };
}

HandlerFunc PermissiveCORS() {
  return [](Context& c) {
    Response& r = c.Resp();
    r.SetHeader("Access-Control-Allow-Origin", "*");
    if (c.Req().method != "OPTIONS") return;
    // Preflight: allow what the browser asks for, so JSON POSTs with their
    // own headers go through.
    r.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
    std::string asked = c.Req().Header("Access-Control-Request-Headers");
    if (!asked.empty()) r.SetHeader("Access-Control-Allow-Headers", asked);
    r.SetHeader("Access-Control-Max-Age", "43200");
    c.AbortWithStatus(204);
  };
}

HandlerFunc Recovery() {
  return [](Context& c) {
    // Headers set so far (request id, CORS) survive a failure.
    Headers before = c.Resp().AllHeaders();
    auto recover = [&](std::string_view what) {
      log::Errorf("panic recovered: {} {}: {}", c.Req().method, c.Req().path, what);
      c.Resp().Reset();
      for (const auto& [k, v] : before) c.Resp().SetHeader(k, v);
      c.AbortWithStatus(500);
    };
    try {
      c.Next();
    } catch (const std::exception& e) {
      recover(e.what());
    } catch (...) {
      recover("unknown exception");
    }
  };
}

}  // namespace framework::server::kit
