// A JSON POST route through the whole chain (default handlers, CORS, two
// middlewares, JSON handler with decoding, one done handler) against two
// references answering the same bytes with the same threading and
// keep-alive settings: a bare cpp-httplib handler, and a bare Beast parser
// and serializer on our socket transport (what the chain costs over the
// parser it stands on); side by side under wrk (keep-alive, 64
// connections). The ratio is the worse of the two.
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "bench_util.h"
#include "framework/server/kit/engine.h"
#include "framework/server/kit/task_queue.h"
#include "framework/server/kit/transport.h"
#include "tools/api/group.h"

namespace api = tools::api;
namespace kit = framework::server::kit;
using framework::json::Json;

namespace {

// The route decodes a Query from the request and returns the same one, so both directions of the
// JSON work are timed. A change to its members or keys must be carried into `kBody` and into the
// fixed answer in main.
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

// In seconds. This limit and the next apply to all three servers; with different limits one side
// would reconnect more often and the rates would no longer compare.
constexpr int kKeepAliveTimeout = 5;
constexpr std::size_t kKeepAliveMax = 100;
// The id and name come back in the answer, so the fixed answer string in main has to repeat them.
// The text is also pasted into a single-quoted Lua string, so it must not hold a single quote.
const std::string kBody = R"({"id":42,"name":"教室一"})";

// The process's CPU time (user and system, or system only).
double CpuSeconds(bool sys_only = false) {
  // RUSAGE_SELF covers all threads of this process but not child processes. Times are whole
  // seconds plus microseconds: 1 s 500000 µs user and 0 s 250000 µs system give 1.75, or 0.25 with
  // `sys_only`.
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  if (sys_only) return ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Requests per second; cpu_us gets the server's CPU time per request and
// sys_us the part of it spent in the kernel.
double RunWrk(int port, const std::string& script, int seconds, double& cpu_us, double& sys_us) {
  // Process-wide readings, so the difference belongs to one server only while the other two are
  // idle.
  double cpu0 = CpuSeconds(), sys0 = CpuSeconds(true);
  std::string cmd = "wrk -t4 -c64 -d" + std::to_string(seconds) + "s -s " + script +
                    " http://127.0.0.1:" + std::to_string(port) + "/devices/list 2>&1";
  std::string out = benchutil::Capture(cmd);
  auto rps = benchutil::WrkRps(out);
  // On failure the two out parameters keep the caller's values, and a rate of 0 never becomes the
  // best of the rounds.
  if (!rps) {
    std::fprintf(stderr, "wrk failed:\n%s\n", out.c_str());
    return 0;
  }
  // CPU seconds over the number of requests, in microseconds: 8 s of CPU at 100,000 req/s for 10 s
  // is 8 / 1,000,000 * 1e6 = 8 µs each.
  cpu_us = (CpuSeconds() - cpu0) / (*rps * seconds) * 1e6;
  sys_us = (CpuSeconds(true) - sys0) / (*rps * seconds) * 1e6;
  return *rps;
}

// The library's task queue on our thread-per-connection queue.
class BareQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    // Refused: the library's task closes the socket when run.
    if (!threads_.Enqueue(fn)) fn();
  }
  void shutdown() override { threads_.Shutdown(); }

 private:
  // The default connection limit, which is also the engine's here, since main leaves that option
  // alone.
  kit::ThreadPerConnection threads_{kit::Options{}.max_connections, {}};
};

// A bare Beast server: each connection on its thread, requests parsed by
// the library's parser from our transport, one fixed answer serialized.
class BareBeast {
 public:
  // The answer is written only here; afterwards the connection threads read it together without a
  // lock.
  explicit BareBeast(std::string answer) : answer_(std::move(answer)) {}
  // The port in `addr` stays 0, so the kernel picks a free one and getsockname reads it back.
  // Returns -1 when binding or listening fails; a failed socket() ends up there too, because bind
  // rejects its descriptor.
  int Bind() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1024) != 0) return -1;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  void Serve() {
    while (true) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Stop's shutdown of the listening socket surfaces here as a failed accept, and that is how
      // this thread gets to its end.
      if (c < 0) return;
      const int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (!threads_.Enqueue([this, c] { Connection(c); })) ::close(c);
    }
  }
  // The shutdown comes first because it wakes a thread blocked in accept4 on Linux, which close
  // alone would not do. The descriptor is closed last.
  void Stop() {
    ::shutdown(fd_, SHUT_RDWR);
    threads_.Shutdown();
    ::close(fd_);
  }

 private:
  void Connection(int fd) {
    namespace http = boost::beast::http;
    kit::SocketTransport t(fd);
    // Bytes received but not yet parsed start at `begin`. Both outlive a single request, so the
    // start of a next request that arrived along with this one is kept.
    std::string buf;
    std::size_t begin = 0;
    char chunk[16384];
    for (std::size_t left = kKeepAliveMax; left > 0; --left) {
      // A Beast parser handles one message only, so each request gets a new one.
      std::optional<http::request_parser<http::string_body>> p(std::in_place);
      // Makes put() go on from the head into the body. Without it put() would stop after the head,
      // and the loop would then wait for bytes from the socket although the body is already in
      // `buf`.
      p->eager(true);
      boost::beast::error_code ec;
      while (!p->is_done()) {
        if (begin < buf.size()) {
          begin += p->put(boost::asio::buffer(buf.data() + begin, buf.size() - begin), ec);
          // need_more only says the head is still incomplete: the unconsumed bytes stay in `buf`
          // and are offered again with what arrives next. Other errors end the connection.
          if (ec && ec != http::error::need_more) break;
          if (p->is_done()) break;
        }
        // Reached with everything consumed, also on the first pass after a finished request, so
        // the buffer does not grow over the life of a connection.
        if (begin == buf.size()) {
          buf.clear();
          begin = 0;
        }
        if (!t.WaitReadable(kKeepAliveTimeout * 1000)) break;
        const ssize_t n = t.Recv(chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
      }
      // A timeout, a closed peer or a malformed request ends the connection without an answer.
      if (!p->is_done()) break;
      http::response<http::string_body> res{http::status::ok, 11};
      res.set("Access-Control-Allow-Origin", "*");
      res.set("Access-Control-Allow-Methods", "POST, OPTIONS");
      res.set("Access-Control-Allow-Headers", "Token");
      res.set(http::field::content_type, "application/json; charset=utf-8");
      res.set("X-Request-Id", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b");
      res.body() = answer_;
      // `left` runs from 100 down to 1, so the 100th answer on a connection carries "Connection:
      // close" and the client knows to reconnect.
      const bool keep_alive = p->keep_alive() && left > 1;
      if (!keep_alive) res.set(http::field::connection, "close");
      // Sets Content-Length from the body, so it has to follow the assignment of the body.
      res.prepare_payload();
      std::string out;
      http::response_serializer<http::string_body> sr(res);
      while (!sr.is_done()) {
        // The serializer hands out its buffers piece by piece and moves on only by what consume()
        // is told. Collecting them in `out` lets head and body go to Send together, which matters
        // with TCP_NODELAY set.
        sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
          std::size_t n = 0;
          for (const auto b : boost::beast::buffers_range_ref(buffers)) {
            out.append(static_cast<const char*>(b.data()), b.size());
            n += b.size();
          }
          sr.consume(n);
        });
        if (ec) break;
      }
      for (std::string_view rest = out; !rest.empty();) {
        const ssize_t n = t.Send(rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (!keep_alive) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  std::string answer_;
  int fd_ = -1;
  kit::ThreadPerConnection threads_{kit::Options{}.max_connections, {}};
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  // "ours", "bare" or "beast" runs one side only (for profiling).
  std::string only = argc > 2 ? argv[2] : "";

  // Ours.
  kit::Options opts;
  opts.keep_alive_timeout = std::chrono::seconds(kKeepAliveTimeout);
  opts.keep_alive_max_count = kKeepAliveMax;
  kit::Engine engine(opts);
  engine.Use(api::WithCORS());
  // The order of the two middlewares matters: the second reads the "user" that the first one sets,
  // and would refuse every request if it ran before it.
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
  // Atomic because requests on different connections finish on different threads.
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
  // The library takes ownership of the queue and deletes it.
  bare.new_task_queue = [] { return new BareQueue(); };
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
  BareBeast beast(answer);
  // Bind already listens, so a client that connects before the serving thread reaches accept4
  // waits in the backlog instead of being refused.
  const int beast_port = beast.Bind();
  if (beast_port < 0) return 1;
  std::thread beast_thread([&] { beast.Serve(); });

  // Check that both answer the same body before timing.
  {
    httplib::Client a("127.0.0.1", *our_port), b("127.0.0.1", bare_port), e("127.0.0.1", beast_port);
    auto ra = a.Post("/devices/list", {{"Token", "t"}}, kBody, "application/json");
    auto rb = b.Post("/devices/list", {{"Token", "t"}}, kBody, "application/json");
    auto re = e.Post("/devices/list", {{"Token", "t"}}, kBody, "application/json");
    if (!ra || !rb || !re || ra->body != rb->body || ra->body != re->body) {
      std::fprintf(stderr, "answers differ: %s vs %s vs %s\n", ra ? ra->body.c_str() : "-", rb ? rb->body.c_str() : "-",
                   re ? re->body.c_str() : "-");
      return 1;
    }
    // One line per header with its value, except for the request id: ours differs from the
    // constant the references send, so only its presence is compared.
    auto names = [](const httplib::Headers& h) {
      std::string all;
      for (const auto& [k, v] : h) all += k + (k == "X-Request-Id" ? std::string() : ":" + v) + "\n";
      return all;
    };
    if (names(ra->headers) != names(rb->headers) || names(ra->headers) != names(re->headers)) {
      std::fprintf(stderr, "headers differ:\n%s---\n%s---\n%s", names(ra->headers).c_str(), names(rb->headers).c_str(),
                   names(re->headers).c_str());
      return 1;
    }
  }

  // The process id keeps runs at the same time from overwriting each other's script.
  std::string script = "/tmp/http_json_route_" + std::to_string(::getpid()) + ".lua";
  {
    std::ofstream lua(script);
    lua << "wrk.method = \"POST\"\n"
        << "wrk.body = '" << kBody << "'\n"
        << "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
        << "wrk.headers[\"Token\"] = \"bench-token\"\n";
  }

  double best_ours = 0, best_bare = 0, best_beast = 0;
  // The sides take turns within a round, and each keeps its own best of three, so a slow spell on
  // the machine in one round does not decide the result.
  for (int round = 0; round < 3; ++round) {
    double bc = 0, oc = 0, ec = 0, bs = 0, os = 0, es = 0;
    double b = only.empty() || only == "bare" ? RunWrk(bare_port, script, seconds, bc, bs) : 0;
    double e = only.empty() || only == "beast" ? RunWrk(beast_port, script, seconds, ec, es) : 0;
    double o = only.empty() || only == "ours" ? RunWrk(*our_port, script, seconds, oc, os) : 0;
    std::printf(
        "round %d: bare %.0f req/s (%.1f µs CPU each, %.1f in the kernel), beast %.0f req/s (%.1f µs, %.1f), ours %.0f "
        "req/s (%.1f µs, %.1f)\n",
        round + 1, b, bc, bs, e, ec, es, o, oc, os);
    std::fflush(stdout);
    best_bare = std::max(best_bare, b);
    best_beast = std::max(best_beast, e);
    best_ours = std::max(best_ours, o);
  }
  std::remove(script.c_str());
  // Each serving thread blocks until its server is stopped, so the joins must come after all the
  // stops.
  engine.Stop();
  bare.stop();
  beast.Stop();
  ours.join();
  bare_thread.join();
  beast_thread.join();
  // A side that did not run has a best of 0, and the ratio is then 0 instead of a division by
  // zero. The final figure therefore means something only when all three sides ran.
  const double against_bare = best_bare > 0 ? best_ours / best_bare : 0.0;
  const double against_beast = best_beast > 0 ? best_ours / best_beast : 0.0;
  std::printf("bare %.0f req/s, beast %.0f req/s, ours %.0f req/s (%llu audited); ratio %.3f to bare, %.3f to beast\n",
              best_bare, best_beast, best_ours, static_cast<unsigned long long>(audited.load()), against_bare,
              against_beast);
  // With 0.95 to bare and 0.88 to beast this prints 0.88. The goal is only printed: a lower ratio
  // does not change the exit status.
  std::printf("http_json_route: ratio %.3f (goal 0.85)\n", std::min(against_bare, against_beast));
  return 0;
}
