#pragma once
// What each route is, as its registration declares it: the checks it
// passes, the request it reads and the answer it gives. The groups write
// it while they register the routes, so the API document generated from it
// describes the routes the server really has.
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/server/kit/engine.h"
#include "framework/utils/json/json.h"
#include "framework/utils/json/schema.h"
#include "tools/api/handler.h"

namespace tools::api {

// A check that routes pass before their handler, and what the API document
// calls it ("login", "privilege 9008", ...).
struct Guard {
  std::string need;
  MiddlewareHandler check;
};

enum class RouteKind {
  kJson,      // a JSON body in, the envelope out
  kForm,      // a multipart form in, the envelope out
  kDownload,  // values in the query, a file out
  kStatic,    // the files below a directory
};

struct FormField {
  std::string name;
  bool file = false;
  bool repeated = false;
};

using SchemaFn = framework::json::Json (*)();

struct RouteDoc {
  std::string method;
  std::string path;  // full path; a static directory's as "<prefix>/*filepath"
  std::string name;  // empty: unnamed
  RouteKind kind = RouteKind::kJson;
  std::vector<std::string> needs;  // in the order the checks run
  SchemaFn request = nullptr;      // the body (the query of a download); null: nothing read
  // Keys of the request the handler refuses a request without (any other
  // key missing takes its default).
  std::vector<std::string> required;
  SchemaFn answer = nullptr;  // "data" of the envelope; null: no "data"
  std::vector<FormField> form;
  bool dev_only = false;  // registered only when "project.env" is "dev"
};

class RouteBook {
 public:
  void Add(RouteDoc doc) { routes_.push_back(std::move(doc)); }
  const std::vector<RouteDoc>& Routes() const { return routes_; }
  // Whether the route at this full path was registered to read a multipart
  // form (PostForm).
  bool TakesForm(std::string_view full_path) const;
  // Adds the guard to root: every group and route created after this passes
  // it (as the server layer's groups copy their parent's chain).
  void RequireEverywhere(framework::server::kit::RouterGroup& root, Guard g);
  const std::vector<std::string>& EverywhereNeeds() const { return everywhere_; }

 private:
  std::vector<RouteDoc> routes_;
  std::vector<std::string> everywhere_;
};

// The schema function of T; null for void (nothing).
template <typename T>
SchemaFn SchemaOf() {
  if constexpr (std::is_void_v<T>) {
    return nullptr;
  } else {
    return &framework::json::schema::Of<T>;
  }
}

}  // namespace tools::api
