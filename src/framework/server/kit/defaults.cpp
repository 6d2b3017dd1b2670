// The default handlers every request passes.
#include <sys/random.h>

#include <chrono>
#include <cstdint>

#include "framework/server/kit/engine.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

namespace {
// Request ids only tell requests apart in logs; they are not secrets. A
// per-thread splitmix64 seeded from the OS random source costs a few
// instructions per id, and little to set up on each connection's thread.
std::uint64_t NextRandom() {
  thread_local std::uint64_t state = [] {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             reinterpret_cast<std::uintptr_t>(&seed);
    }
    return seed;
  }();
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::string NewRequestID() {
  std::uint64_t a = NextRandom(), b = NextRandom();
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

namespace {
void LogPanic(const Context& c, std::string_view what) {
  log::Errorf("panic recovered: {} {}: {}", c.Req().method, c.Req().path, what);
}
}  // namespace

HandlerFunc Recovery() {
  return [](Context& c) {
    auto recover = [&](std::string_view what) {
      LogPanic(c, what);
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

void NextAfterAnswer(Context& c) {
  try {
    c.Next();
    return;
  } catch (const std::exception& e) {
    LogPanic(c, e.what());
  } catch (...) {
    LogPanic(c, "unknown exception");
  }
  c.Abort();
}

}  // namespace framework::server::kit
