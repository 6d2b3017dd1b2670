#pragma once
// A route group of the server layer with the toolkit's registration
// helpers. Middlewares apply to routes registered after them; a group
// copies its parent's chain when it is created.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/server/kit/engine.h"
#include "tools/api/handler.h"
#include "tools/api/route_book.h"

namespace tools::api {

// A group with a book writes each route it registers into it, with the
// checks added through Require (and those the book requires everywhere)
// and the request and answer types its registration names.
class Group {
 public:
  explicit Group(framework::server::kit::RouterGroup group) : group_(std::move(group)) {}
  Group(framework::server::kit::RouterGroup group, RouteBook* book, std::vector<std::string> needs)
      : group_(std::move(group)), book_(book), needs_(std::move(needs)) {}

  template <typename... M>
  Group& Use(M&&... middlewares) {
    (group_.Use(CreateMiddleware(MiddlewareHandler(std::forward<M>(middlewares)))), ...);
    return *this;
  }
  // Adds the check to the routes registered after it, named in the book.
  Group& Require(Guard g);

  // A POST route whose own handler is JSONHandler(handler); named when a
  // name is given. Req is the record the handler reads from the body and
  // Ans the one it answers in "data" (void: none); BindJSON of another
  // record is refused on a documented route. `required` names the keys of
  // Req the handler refuses a request without.
  template <typename Req = void, typename Ans = void>
  Group& Post(std::string_view path, const Handler& handler, std::string_view name = {},
              const std::vector<std::string>& required = {}) {
    return post(path, handler, name,
                {.kind = RouteKind::kJson,
                 .request = SchemaOf<Req>(),
                 .answer = SchemaOf<Ans>(),
                 .declared = std::type_index(typeid(Req)),
                 .form = {},
                 .required = required});
  }
  // Post only when "project.env" is exactly "dev" at the time of the call,
  // with a warning that names the route.
  template <typename Req = void, typename Ans = void>
  Group& DebugPost(std::string_view path, const Handler& handler, std::string_view name = {}) {
    return debugPost(path, handler, name,
                     {.kind = RouteKind::kJson,
                      .request = SchemaOf<Req>(),
                      .answer = SchemaOf<Ans>(),
                      .declared = std::type_index(typeid(Req)),
                      .form = {},
                      .required = {}});
  }
  // A POST route that reads the multipart form of the given fields.
  template <typename Ans = void>
  Group& PostForm(std::string_view path, const Handler& handler, std::string_view name,
                  const std::vector<FormField>& form) {
    return post(path, handler, name,
                {.kind = RouteKind::kForm,
                 .request = nullptr,
                 .answer = SchemaOf<Ans>(),
                 .declared = std::type_index(typeid(void)),
                 .form = form,
                 .required = {}});
  }
  // A GET route whose own handler is FileHandler(handle), reading the
  // values of Query from the query.
  template <typename Query>
  Group& Get(std::string_view path, const FileHandle& handle, std::string_view name = {}) {
    return get(path, handle, name, SchemaOf<Query>());
  }
  // The files below root at rel, for GET and HEAD.
  framework::errors::Status Static(std::string_view rel, const std::filesystem::path& root);
  // Hands the underlying group to fn, for routes of other shapes.
  Group& Customize(const std::function<void(framework::server::kit::RouterGroup&)>& fn);

  framework::server::kit::RouterGroup& Raw() { return group_; }
  // The deployment's environment: DebugPost routes are served only in "dev"
  // (default: none, so they are not).
  Group& WithEnv(std::string env) {
    env_ = std::move(env);
    return *this;
  }

 private:
  struct Declared {
    RouteKind kind = RouteKind::kJson;
    SchemaFn request = nullptr;
    SchemaFn answer = nullptr;
    std::type_index declared = std::type_index(typeid(void));
    std::vector<FormField> form;
    std::vector<std::string> required;
  };
  Group& post(std::string_view path, Handler handler, std::string_view name, Declared d, bool dev_only = false);
  Group& debugPost(std::string_view path, Handler handler, std::string_view name, Declared d);
  Group& get(std::string_view path, FileHandle handle, std::string_view name, SchemaFn query);
  void note(std::string method, std::string path, std::string_view name, Declared d, bool dev_only = false);

  framework::server::kit::RouterGroup group_;
  std::string env_;
  RouteBook* book_ = nullptr;
  std::vector<std::string> needs_;
};

// A sub-group at prefix whose chain adds the given middlewares, in order.
Group NewGroup(framework::server::kit::RouterGroup& parent, std::string_view prefix,
               std::vector<MiddlewareHandler> middlewares = {});
// The same for a documented group: its routes go into book, with the checks
// the book requires everywhere, then the given guards.
Group NewGroup(RouteBook& book, framework::server::kit::RouterGroup& parent, std::string_view prefix,
               std::vector<Guard> guards = {});

}  // namespace tools::api
