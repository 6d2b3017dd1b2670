// The default handlers every request passes.
#include <random>

#include "framework/server/kit/engine.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

namespace {
std::string NewRequestID() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t a = rng(), b = rng();
  // UUID version 4 layout: 8-4-4-4-12 hex digits.
  a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  std::size_t pos = 0;
  auto put = [&](std::uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out[pos++] = kHex[(v >> (i * 4)) & 0xF];
  };
  put(a >> 32, 8);
  ++pos;
  put(a >> 16, 4);
  ++pos;
  put(a, 4);
  ++pos;
  put(b >> 48, 4);
  ++pos;
  put(b, 12);
  return out;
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
    auto recover = [&](std::string_view what) {
      log::Errorf("panic recovered: {} {}: {}", c.Req().method, c.Req().path, what);
      // Headers set so far (request id, CORS) stay; a half-written body goes.
      c.Resp().ClearBody();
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
