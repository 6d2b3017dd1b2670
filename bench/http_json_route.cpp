// A JSON POST route through the whole chain (default handlers, CORS, two
// middlewares, JSON handler with decoding, one done handler) against a bare
// cpp-httplib handler answering the same bytes, with the same threading and
// keep-alive settings, side by side under wrk (keep-alive, 64 connections).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "bench_util.h"
#include "framework/server/kit/engine.h"
#include "framework/server/kit/task_queue.h"
#include "tools/api/group.h"

namespace api = tools::api;
namespace kit = framework::server::kit;
using framework::json::Json;

namespace {

struct Query {
  std::int64_t id = 0;
  std::string name;
};
void from_json(const Json& j, Query& q) {
  framework::json::Get(j, "id", q.id);
  framework::json::Get(j, "name", q.name);
}
// Records write their members one by one, as the program's own records do.
void to_json(Json& j, const Query& q) {
  j = Json::object();
  j["id"] = q.id;
  j["name"] = q.name;
}

constexpr int kKeepAliveTimeout = 5;
constexpr std::size_t kKeepAliveMax = 100;
const std::string kBody = R"({"id":42,"name":"教室一"})";

// The process's CPU time (user and system, or system only).
double CpuSeconds(bool sys_only = false) {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  if (sys_only) return ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Requests per second; cpu_us gets the server's CPU time per request and
// sys_us the part of it spent in the kernel.
double RunWrk(int port, const std::string& script, int seconds, double& cpu_us, double& sys_us) {
  double cpu0 = CpuSeconds(), sys0 = CpuSeconds(true);
  std::string cmd = "wrk -t4 -c64 -d" + std::to_string(seconds) + "s -s " + script +
                    " http://127.0.0.1:" + std::to_string(port) + "/devices/list 2>&1";
  std::string out = benchutil::Capture(cmd);
  auto rps = benchutil::WrkRps(out);
  if (!rps) {
    std::fprintf(stderr, "wrk failed:\n%s\n", out.c_str());
    return 0;
  }
  cpu_us = (CpuSeconds() - cpu0) / (*rps * seconds) * 1e6;
  sys_us = (CpuSeconds(true) - sys0) / (*rps * seconds) * 1e6;
  return *rps;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  // "ours" or "bare" runs one side only (for profiling).
  std::string only = argc > 2 ? argv[2] : "";
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  // Ours.
  kit::Options opts;
  opts.keep_alive_timeout = std::chrono::seconds(kKeepAliveTimeout);
  opts.keep_alive_max_count = kKeepAliveMax;
  opts.access_log = [null_fd](std::string_view line) { (void)!::write(null_fd, line.data(), line.size()); };
  kit::Engine engine(opts);
  engine.Use(api::WithCORS());
  auto g = api::NewGroup(engine.Root(), "/devices",
                         {[](api::Context c) -> std::optional<api::Error> {
                            if (c.Header("Token").empty()) return api::WithUnauthorizedError();
                            c.Set("user", std::string("admin"));
                            return std::nullopt;
                          },
                          [](api::Context c) -> std::optional<api::Error> {
                            const auto* u = c.GetAs<std::string>("user");
                            if (u == nullptr || *u != "admin") return api::WithForbiddenError();
                            return std::nullopt;
                          }});
  g.Post("/list", [](api::Context c) -> api::Reply {
    auto q = api::BindJSON<Query>(c);
    if (!q) return q.error();
    return *q;
  });
  std::atomic<std::uint64_t> audited{0};
  engine.UseDone([&](kit::Context& c) {
    audited++;
    (void)c.Body();
  });
  auto our_port = engine.Bind("127.0.0.1", 0);
  if (!our_port) return 1;
  std::thread ours([&] { (void)engine.Serve(); });

  // The bare library handler answering the same bytes.
  const std::string answer = R"({"data":{"id":42,"name":"教室一"},"message":"success","status":0})";
  httplib::Server bare;
  bare.new_task_queue = [] { return new kit::ThreadPerConnection(kit::Options{}.max_connections, {}); };
  bare.set_tcp_nodelay(true);
  bare.set_keep_alive_timeout(kKeepAliveTimeout);
  bare.set_keep_alive_max_count(kKeepAliveMax);
  // The same response bytes means the same headers too: a request id of the
  // same length and the CORS headers our chain sends on this route.
  bare.Post("/devices/list", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Request-Id", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b");
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Token");
    res.set_content(answer, "application/json; charset=utf-8");
  });
  int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::thread bare_thread([&] { bare.listen_after_bind(); });

  // Check that both answer the same body before timing.
  {
    httplib::Client a("127.0.0.1", *our_port), b("127.0.0.1", bare_port);
    auto ra = a.Post("/devices/list", {{"Token", "t"}}, kBody, "application/json");
    auto rb = b.Post("/devices/list", {{"Token", "t"}}, kBody, "application/json");
    if (!ra || !rb || ra->body != rb->body) {
      std::fprintf(stderr, "answers differ: %s vs %s\n", ra ? ra->body.c_str() : "-", rb ? rb->body.c_str() : "-");
      return 1;
    }
    auto names = [](const httplib::Headers& h) {
      std::string all;
      for (const auto& [k, v] : h) all += k + (k == "X-Request-Id" ? std::string() : ":" + v) + "\n";
      return all;
    };
    if (names(ra->headers) != names(rb->headers)) {
      std::fprintf(stderr, "headers differ:\n%s---\n%s", names(ra->headers).c_str(), names(rb->headers).c_str());
      return 1;
    }
  }

  std::string script = "/tmp/http_json_route_" + std::to_string(::getpid()) + ".lua";
  {
    std::ofstream lua(script);
    lua << "wrk.method = \"POST\"\n"
        << "wrk.body = '" << kBody << "'\n"
        << "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
        << "wrk.headers[\"Token\"] = \"bench-token\"\n";
  }

  double best_ours = 0, best_bare = 0;
  for (int round = 0; round < 3; ++round) {
    double bc = 0, oc = 0, bs = 0, os = 0;
    double b = only == "ours" ? 0 : RunWrk(bare_port, script, seconds, bc, bs);
    double o = only == "bare" ? 0 : RunWrk(*our_port, script, seconds, oc, os);
    std::printf("round %d: bare %.0f req/s (%.1f µs CPU each, %.1f in the kernel), ours %.0f req/s (%.1f µs, %.1f)\n",
                round + 1, b, bc, bs, o, oc, os);
    std::fflush(stdout);
    best_bare = std::max(best_bare, b);
    best_ours = std::max(best_ours, o);
  }
  std::remove(script.c_str());
  engine.Stop();
  bare.stop();
  ours.join();
  bare_thread.join();
  std::printf("bare %.0f req/s, ours %.0f req/s (%llu audited)\n", best_bare, best_ours,
              static_cast<unsigned long long>(audited.load()));
  std::printf("http_json_route: ratio %.3f (goal 0.85)\n", best_bare > 0 ? best_ours / best_bare : 0.0);
  return 0;
}
