/*
 * Registers routes and groups, finds the route for a request and runs its handlers, and starts or
 * stops the listener. Handler chains are flattened at registration: a route gets a copy of its
 * group's handlers, then its own, then the engine's done handlers. Use therefore affects what is
 * registered after it, while UseDone also reaches existing routes. Dispatch looks for an exact
 * method and path first, then for a static directory prefix, and otherwise runs the not-found
 * chain. The listener is created on first need, and Serve requires an earlier Bind.
 */
#include "framework/server/kit/engine.h"

#include <algorithm>
#include <charconv>

#include "framework/server/kit/engine_impl.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

// Joins with exactly one slash at the seam: "/api" and "/users" give "/api/users". An empty rel
// leaves base untouched.
std::string JoinPaths(std::string_view base, std::string_view rel) {
  if (rel.empty()) return std::string(base);
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  out += rel;
  // A rel made of slashes alone adds nothing, so "/api" and "/" give "/api"; the size test keeps a
  // lone "/" whole.
  if (out.size() > 1 && out.back() == '/' && rel.empty()) out.pop_back();
  return out;
}

// ---- RouteRef ----

RouteRef& RouteRef::Name(std::string name) {
  // Routes live on the heap behind unique_ptr, so this pointer stays good while the engine's route
  // list grows.
  route_->name = std::move(name);
  return *this;
}

RouteRef& RouteRef::Done(HandlerFunc h) {
  // Appended behind the route's handlers, so it is not reached when one of them aborts.
  route_->chain.push_back(std::move(h));
  return *this;
}

const std::string& RouteRef::FullPath() const { return route_->full_path; }

// ---- RouterGroup ----

RouterGroup RouterGroup::Group(std::string_view rel, HandlersChain handlers) const {
  // The child gets its own copy: a later Use on the parent doesn't reach it.
  HandlersChain chain = handlers_;
  for (auto& h : handlers) chain.push_back(std::move(h));
  return RouterGroup(engine_, JoinPaths(base_, rel), std::move(chain));
}

RouterGroup& RouterGroup::Use(HandlerFunc h) {
  // Routes already registered keep the chain they were given, so this must come before the routes
  // it should cover.
  handlers_.push_back(std::move(h));
  return *this;
}

RouterGroup& RouterGroup::Use(const HandlersChain& handlers) {
  for (const auto& h : handlers) handlers_.push_back(h);
  return *this;
}

RouteRef RouterGroup::Handle(std::string_view method, std::string_view rel, HandlersChain handlers) {
  HandlersChain chain = handlers_;
  for (auto& h : handlers) chain.push_back(std::move(h));
  return engine_->AddRoute(std::string(method), JoinPaths(base_, rel), std::move(chain));
}

errors::Status RouterGroup::Static(std::string_view rel, const std::filesystem::path& root) {
  std::string prefix = JoinPaths(base_, rel);
  if (root.empty()) return errors::Fail("static directory " + prefix + ": empty root refused");
  if (prefix == "/") return errors::Fail("static directory: a root prefix would hide every route");
  HandlersChain chain = handlers_;
  chain.push_back(StaticFiles(prefix, root));
  for (const char* method : {"GET", "HEAD"}) {
    auto ref = engine_->AddRoute(method, prefix + "/*filepath", chain);
    (void)ref;
    // AddRoute has just appended this route, so it is the last one.
    Route* r = engine_->impl_->routes.back().get();
    r->static_prefix = prefix;
    // AddRoute also entered the pattern as a literal path; static routes are found by prefix
    // instead, so that entry goes.
    engine_->impl_->exact.erase(std::string(method) + ' ' + r->full_path);
    auto& st = engine_->impl_->statics;
    st.push_back(r);
    // Longest prefix first, because Match takes the first hit: "/a/b" must be tried before "/a".
    // Equal lengths keep their registration order.
    std::stable_sort(st.begin(), st.end(),
                     [](const Route* a, const Route* b) { return a->static_prefix.size() > b->static_prefix.size(); });
  }
  return {};
}

// ---- Engine ----

Route* Engine::Impl::Match(const std::string& method, const std::string& path) const {
  // One buffer per thread: no allocation per request for the lookup key.
  thread_local std::string key;
  // Must have the same form as the key in AddRoute, such as "GET /users". The buffer keeps its
  // capacity between requests.
  key.assign(method).append(1, ' ').append(path);
  if (auto it = exact.find(key); it != exact.end()) return it->second;
  for (Route* r : statics) {
    if (r->method != method) continue;
    const std::string& p = r->static_prefix;
    // The slash after the prefix is required: "/files" serves "/files/a" but neither "/files"
    // itself nor "/filesystem".
    if (path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/') return r;
  }
  return nullptr;
}

Engine::Engine(Options options)
    : impl_(std::make_unique<Impl>()),
      root_(this, "/",
            options.permissive_cors ? HandlersChain{RequestID(), PermissiveCORS(), Recovery()}
                                    : HandlersChain{RequestID(), Recovery()}) {
  // Moved only now, since the initialisers above still read permissive_cors.
  impl_->opts = std::move(options);
  // Starts from the default handlers, so a 404 carries the request id and, if enabled, the CORS
  // headers.
  impl_->not_found = root_.Handlers();
  impl_->not_found.emplace_back([](Context& c) { c.AbortWithText(404, "404 page not found"); });
}

Engine::~Engine() {
  if (impl_->listener) ListenerStop(*impl_->listener);
}

RouteRef Engine::AddRoute(std::string method, std::string full_path, HandlersChain chain) {
  // Done handlers set so far go last; UseDone adds later ones to this route itself.
  for (const auto& h : impl_->done) chain.push_back(h);
  auto r = std::make_unique<Route>();
  r->method = std::move(method);
  r->full_path = std::move(full_path);
  r->chain = std::move(chain);
  Route* raw = r.get();
  std::string key = raw->method + ' ' + raw->full_path;
  if (impl_->exact.contains(key)) log::Warnf("route {} registered twice; the later one wins", key);
  // On a repeated key the earlier route is no longer matched, but it stays in routes and still
  // shows in Routes.
  impl_->exact[key] = raw;
  impl_->routes.push_back(std::move(r));
  return RouteRef(raw);
}

std::vector<RouteSummary> Engine::Routes() const {
  std::vector<RouteSummary> out;
  out.reserve(impl_->routes.size());
  for (const auto& r : impl_->routes) out.push_back({r->method, r->full_path, r->name});
  return out;
}

void Engine::UseDone(HandlerFunc h) {
  // Covers existing routes, and the stored copy covers those still to come. The not-found chain
  // doesn't get it.
  for (auto& r : impl_->routes) r->chain.push_back(h);
  impl_->done.push_back(std::move(h));
}

void Engine::Dispatch(Context& ctx) {
  try {
    Route* r = impl_->Match(ctx.Req().method, ctx.Req().path);
    if (r != nullptr) {
      // Set before the run, so handlers can already read the route's name and path.
      ctx.SetRoute(r->full_path, r->name);
      ctx.Run(r->chain);
    } else {
      ctx.Run(impl_->not_found);
    }
  } catch (const std::exception& e) {
    // Only reached when a default handler itself fails.
    log::Errorf("request {} {} failed: {}", ctx.Req().method, ctx.Req().path, e.what());
    // Drops headers, body and file alike, so a half-built answer doesn't go out with the 500.
    ctx.Resp().Reset();
    ctx.Resp().SetStatus(500);
  } catch (...) {
    log::Errorf("request {} {} failed", ctx.Req().method, ctx.Req().path);
    ctx.Resp().Reset();
    ctx.Resp().SetStatus(500);
  }
}

errors::Result<int> Engine::Bind(const std::string& host, int port) {
  if (!impl_->listener) impl_->listener = MakeListener(*this, impl_->opts);
  return ListenerBind(*impl_->listener, host, port);
}

errors::Status Engine::Serve() {
  if (!impl_->listener) return errors::Fail("serve: not bound");
  // Called once binding is done but before ListenerServe takes over this thread of control.
  if (impl_->opts.on_serving) impl_->opts.on_serving();
  return ListenerServe(*impl_->listener);
}

errors::Status Engine::Run(std::string_view address) {
  // The last colon separates the port, so IPv6 works: "[::1]:8080" splits into "[::1]" and "8080",
  // and the brackets are removed below.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return errors::Fail("listen: missing port in address " + std::string(address));
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // ":8080" names no host and means every IPv4 interface.
  if (host.empty()) host = "0.0.0.0";
  int port = 0;
  auto ps = address.substr(colon + 1);
  auto [p, ec] = std::from_chars(ps.data(), ps.data() + ps.size(), port);
  // The port must be a number to its last character and fit 16 bits: "", "80x" and "70000" are
  // refused, while 0 passes.
  if (ec != std::errc() || p != ps.data() + ps.size() || port < 0 || port > 65535)
    return errors::Fail("listen: invalid port in address " + std::string(address));
  auto bound = Bind(host, port);
  if (!bound) return std::unexpected(bound.error());
  return Serve();
}

void Engine::ServeConnection(Transport& transport) {
  // Works without Bind: the listener is made here if nothing has created it yet.
  if (!impl_->listener) impl_->listener = MakeListener(*this, impl_->opts);
  ListenerServeConnection(*impl_->listener, transport);
}

void Engine::Stop() {
  if (impl_->listener) ListenerStop(*impl_->listener);
}

}  // namespace framework::server::kit
