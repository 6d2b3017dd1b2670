/*
 * Registers routes on the server layer's groups and, for a group with a book, records them there
 * with their checks and types. Require extends both the group's chain and needs_, and note copies
 * needs_ into each entry, so guards have to be added before the routes they cover. Routes are
 * registered first and noted afterwards; a development route outside "dev" is only noted.
 */
#include "tools/api/group.h"

#include <algorithm>

#include "framework/utils/log/log.h"

namespace tools::api {

namespace kit = framework::server::kit;

Group NewGroup(kit::RouterGroup& parent, std::string_view prefix, std::vector<MiddlewareHandler> middlewares) {
  kit::HandlersChain chain;
  for (auto& m : middlewares) chain.push_back(CreateMiddleware(std::move(m)));
  return Group(parent.Group(prefix, std::move(chain)));
}

Group NewGroup(RouteBook& book, kit::RouterGroup& parent, std::string_view prefix, std::vector<Guard> guards) {
  // The needs are taken from the book at this moment, so RequireEverywhere has to run before the
  // group is made for its check to be listed here.
  Group g(parent.Group(prefix), &book, book.EverywhereNeeds());
  for (auto& guard : guards) g.Require(std::move(guard));
  return g;
}

// Compares with the path pattern as recorded, not with a requested URL. A form route of a group
// without a book is not found.
bool RouteBook::TakesForm(std::string_view full_path) const {
  return std::ranges::any_of(routes_,
                             [&](const RouteDoc& r) { return r.kind == RouteKind::kForm && r.path == full_path; });
}

void RouteBook::RequireEverywhere(kit::RouterGroup& root, Guard g) {
  root.Use(CreateMiddleware(std::move(g.check)));
  everywhere_.push_back(std::move(g.need));
}

// The check guards the route and the need names it in the book, so the two are added together.
// Entries already noted keep their own copy of the needs.
Group& Group::Require(Guard g) {
  group_.Use(CreateMiddleware(std::move(g.check)));
  needs_.push_back(std::move(g.need));
  return *this;
}

void Group::note(std::string method, std::string path, std::string_view name, Declared d, bool dev_only) {
  if (book_ == nullptr) return;
  book_->Add({.method = std::move(method),
              .path = std::move(path),
              .name = std::string(name),
              .kind = d.kind,
              .needs = needs_,
              .request = d.request,
              .required = std::move(d.required),
              .answer = d.answer,
              .form = std::move(d.form),
              .dev_only = dev_only});
}

Group& Group::post(std::string_view path, Handler handler, std::string_view name, Declared d, bool dev_only) {
  if (book_ != nullptr) {
    // The declared request travels with the call, for BindJSON to compare.
    handler = [declared = d.declared, inner = std::move(handler)](Context c) {
      // Set before inner runs, because BindJSON looks the key up. A route that declared no request
      // carries void, which matches no record, so BindJSON fails there with code 1.
      c.Set(std::string(kDeclaredRequestKey), declared);
      return inner(c);
    };
  }
  auto route = group_.POST(path, JSONHandler(std::move(handler)));
  if (!name.empty()) route.Name(std::string(name));
  note("POST", route.FullPath(), name, std::move(d), dev_only);
  return *this;
}

Group& Group::debugPost(std::string_view path, Handler handler, std::string_view name, Declared d) {
  // env_ is empty until WithEnv is called, so WithEnv has to come before the debug routes it
  // should open.
  if (env_ != "dev") {
    // Described all the same: the document covers every build of the table.
    std::string full = group_.BasePath() == "/" ? std::string(path) : group_.BasePath() + std::string(path);
    // No route exists to ask for its full path, so it was joined by hand: base "/" and "/x" give
    // "/x", base "/api" and "/x" give "/api/x".
    note("POST", std::move(full), name, std::move(d), true);
    return *this;
  }
  // Said at start-up: such a route skips a check that production keeps.
  framework::log::plain::Warnf("development route {}{} is open (\"project.env\" is \"dev\")", group_.BasePath(), path);
  return post(path, std::move(handler), name, std::move(d), true);
}

Group& Group::get(std::string_view path, FileHandle handle, std::string_view name, SchemaFn query) {
  auto route = group_.GET(path, FileHandler(std::move(handle)));
  if (!name.empty()) route.Name(std::string(name));
  // The query's schema goes into the request field, which holds the body's schema on a JSON route;
  // the kind tells them apart.
  note("GET", route.FullPath(), name,
       {.kind = RouteKind::kDownload,
        .request = query,
        .answer = nullptr,
        .declared = typeid(void),
        .form = {},
        .required = {}});
  return *this;
}

framework::errors::Status Group::Static(std::string_view rel, const std::filesystem::path& root) {
  auto st = group_.Static(rel, root);
  std::string base = group_.BasePath() == "/" ? "" : group_.BasePath();
  for (const char* method : {"GET", "HEAD"}) {
    note(method, base + "/" + std::string(rel) + "/*filepath", {},
         {.kind = RouteKind::kStatic,
          .request = nullptr,
          .answer = nullptr,
          .declared = typeid(void),
          .form = {},
          .required = {}});
  }
  return st;
}

// Routes that fn adds bypass note, so they do not appear in the book.
Group& Group::Customize(const std::function<void(kit::RouterGroup&)>& fn) {
  fn(group_);
  return *this;
}

}  // namespace tools::api
