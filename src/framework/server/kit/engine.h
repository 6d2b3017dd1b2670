#pragma once
// The HTTP server layer: an engine with route groups, exact-path routes by
// method, static directories, named routes, handler chains and done
// handlers, served one thread per connection.
//
// Registration-time rules: a group copies its parent's middleware chain
// when it is created; Use() reaches only routes registered after it; done
// handlers (Engine::UseDone) reach the routes that already exist and every
// later one, and run after the main handler only when it hands on (does not
// abort). Routes are registered before Serve() and never after.
//
// Every request first passes the default handlers: recovery (an exception
// answers 500 and is logged; the connection and process go on), a random
// request id in "X-Request-Id", and permissive CORS (OPTIONS answered 204)
// unless Options::permissive_cors is off.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/middleware/background.h"
#include "framework/server/kit/admission.h"
#include "framework/server/kit/context.h"
#include "framework/server/kit/transport.h"
#include "framework/server/kit/trusted_proxies.h"
#include "framework/utils/errors/errors.h"

namespace framework::server::kit {

// One request as it was answered.
struct Answered {
  Context& ctx;  // the request and its answer, about to be sent
  int status;
  std::string_view request_id;
  std::chrono::nanoseconds took;  // from its head's arrival to its answer ready
};

struct Options {
  ReadLimits limits;
  std::chrono::seconds keep_alive_timeout{5};
  // Requests per kept-alive connection before it is closed.
  std::size_t keep_alive_max_count = 100;
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
  int listen_backlog = 1024;
  // Connections served at once; a new connection over the cap is closed at
  // once, unserved. Near the cap, connections idling between requests are
  // closed first.
  std::size_t max_connections = 4096;
  // Connections one client address may hold at once (0: no limit).
  std::size_t max_connections_per_address = 256;
  // A request head: at most this many header lines and bytes in all (431
  // and the connection closed past either), arrived within head_timeout
  // of its first byte (else the connection is closed).
  std::size_t max_header_count = 100;
  std::size_t max_head_bytes = std::size_t{64} << 10;
  std::chrono::seconds head_timeout{10};
  // Body bytes per second a client keeps up after the first head_timeout
  // of its body (0: no minimum); a slower body closes the connection.
  std::size_t min_body_rate = 1024;
  // A body the handlers left unread is read and dropped when at most this
  // long; a longer one closes the connection after the answer.
  std::size_t max_drain_bytes = std::size_t{64} << 10;
  // Handlers running at once (0: no limit); one running longer than the
  // slice lets the next one in. Waiting requests go in order of arrival,
  // those of a caller whose requests overlap set back by the handler time
  // they had (at most four slices; see admission.h): `caller_of` names a
  // request's caller (empty function: the client's address).
  std::size_t max_busy_handlers = DefaultBusyHandlers();
  std::chrono::milliseconds busy_handler_slice{20};
  std::function<std::string(const Request&)> caller_of;
  // Starts each connection's thread (tests inject failures); empty: a
  // detached thread. A connection whose thread cannot start is closed.
  middleware::Spawner start_connection_thread;
  // Threads kept waiting, each for up to spare_thread_wait, to serve the
  // next connections once theirs ended: clients that connect and leave over
  // and over then cost no thread start each.
  std::size_t spare_connection_threads = 64;
  std::chrono::milliseconds spare_thread_wait{30000};
  // Told of every request answered: routed or not, refused from its head
  // or for its body (access lines, request counts); empty: nothing.
  std::function<void(const Answered&)> on_answered;
  // Front proxies whose X-Forwarded-For names the client (empty: none).
  // From them, Request::remote_ip is the client's address; their
  // connections carry many clients and have no per-address limit.
  TrustedProxies trusted_proxies;
  // The permissive CORS default handler (a listener whose pages no other
  // site may read turns it off).
  bool permissive_cors = true;
  // Observers (readiness, metrics): the socket is bound and serving starts;
  // how long one request waited for a handler place.
  std::function<void()> on_serving;
  std::function<void(std::chrono::nanoseconds)> on_admission_wait;
};

struct Route;

// What a registered route is, for listings (the API document's checks).
struct RouteSummary {
  std::string method;
  std::string full_path;  // a static directory's as "<prefix>/*filepath"
  std::string name;
};

// A registered route, to name it or give it own done handlers.
class RouteRef {
 public:
  explicit RouteRef(Route* r) : route_(r) {}
  RouteRef& Name(std::string name);
  RouteRef& Done(HandlerFunc h);
  const std::string& FullPath() const;

 private:
  Route* route_;
};

class Engine;

class RouterGroup {
 public:
  // A sub-group at base path + rel whose chain is this group's chain now,
  // then the given handlers.
  RouterGroup Group(std::string_view rel, HandlersChain handlers = {}) const;
  RouterGroup& Use(HandlerFunc h);
  RouterGroup& Use(const HandlersChain& handlers);

  RouteRef Handle(std::string_view method, std::string_view rel, HandlersChain handlers);
  RouteRef GET(std::string_view rel, HandlerFunc h) { return Handle("GET", rel, {std::move(h)}); }
  RouteRef POST(std::string_view rel, HandlerFunc h) { return Handle("POST", rel, {std::move(h)}); }
  RouteRef HEAD(std::string_view rel, HandlerFunc h) { return Handle("HEAD", rel, {std::move(h)}); }

  // Serves the files below root at base path + rel for GET and HEAD, behind
  // this group's chain. An empty root is refused.
  errors::Status Static(std::string_view rel, const std::filesystem::path& root);

  const std::string& BasePath() const { return base_; }
  const HandlersChain& Handlers() const { return handlers_; }

 private:
  friend class Engine;
  RouterGroup(Engine* engine, std::string base, HandlersChain handlers)
      : engine_(engine), base_(std::move(base)), handlers_(std::move(handlers)) {}
  Engine* engine_;
  std::string base_;
  HandlersChain handlers_;
};

class Engine {
 public:
  explicit Engine(Options options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The root group (base path "/"); Group/Use/Handle forward to it.
  RouterGroup& Root() { return root_; }
  RouterGroup Group(std::string_view rel, HandlersChain handlers = {}) { return root_.Group(rel, std::move(handlers)); }
  Engine& Use(HandlerFunc h) {
    root_.Use(std::move(h));
    return *this;
  }
  RouteRef Handle(std::string_view method, std::string_view rel, HandlersChain handlers) {
    return root_.Handle(method, rel, std::move(handlers));
  }
  // Appends a done handler to every route registered so far and to every
  // later one.
  void UseDone(HandlerFunc h);
  // The routes registered so far, in order.
  std::vector<RouteSummary> Routes() const;

  // Binds host:port (port 0: any free port) and answers the bound port.
  errors::Result<int> Bind(const std::string& host, int port);
  // Serves on the bound socket until Stop(); blocks.
  errors::Status Serve();
  // Bind then Serve on "host:port".
  errors::Status Run(std::string_view address);
  void Stop();

  // Dispatches one request through the routes (used by the listener and by
  // tests that need no socket).
  void Dispatch(Context& ctx);
  // Serves the requests of one connection until it ends (the fuzz target
  // and tests feed bytes without a socket; no per-address limit applies).
  void ServeConnection(Transport& transport);

  struct Impl;

 private:
  friend class RouterGroup;
  friend class RouteRef;
  RouteRef AddRoute(std::string method, std::string full_path, HandlersChain chain);
  std::unique_ptr<Impl> impl_;
  RouterGroup root_;
};

// The default handlers, exposed for tests and custom engines.
HandlerFunc Recovery();
// Hands on to the done handlers once the answer is complete: an exception
// there is logged as Recovery logs it and the answer stays as it is
// (Recovery would replace it by an empty 500).
void NextAfterAnswer(Context& c);
HandlerFunc RequestID();
HandlerFunc PermissiveCORS();

// Joins a base path and a relative path as routes are keyed.
std::string JoinPaths(std::string_view base, std::string_view rel);

}  // namespace framework::server::kit
