#pragma once
// A route group of the server layer with the toolkit's registration
// helpers. Middlewares apply to routes registered after them; a group
// copies its parent's chain when it is created.
#include <functional>
#include <string_view>
#include <vector>

#include "framework/config/config.h"
#include "framework/server/kit/engine.h"
#include "tools/api/handler.h"

namespace tools::api {

class Group {
 public:
  explicit Group(framework::server::kit::RouterGroup group) : group_(std::move(group)) {}

  template <typename... M>
  Group& Use(M&&... middlewares) {
    (group_.Use(CreateMiddleware(MiddlewareHandler(std::forward<M>(middlewares)))), ...);
    return *this;
  }
  // A POST route whose own handler is JSONHandler(handler); named when a
  // name is given.
  Group& Post(std::string_view path, Handler handler, std::string_view name = {});
  // Post only when "project.env" is exactly "dev" at the time of the call,
  // with a warning that names the route.
  Group& DebugPost(std::string_view path, Handler handler, std::string_view name = {});
  // Hands the underlying group to fn, for routes of other shapes.
  Group& Customize(const std::function<void(framework::server::kit::RouterGroup&)>& fn);

  framework::server::kit::RouterGroup& Raw() { return group_; }
  // Where DebugPost reads "project.env" (default: the process-wide store).
  Group& WithConfig(const framework::config::Store* store) {
    config_ = store;
    return *this;
  }

 private:
  framework::server::kit::RouterGroup group_;
  const framework::config::Store* config_ = nullptr;
};

// A sub-group at prefix whose chain adds the given middlewares, in order.
Group NewGroup(framework::server::kit::RouterGroup& parent, std::string_view prefix,
               std::vector<MiddlewareHandler> middlewares = {});

}  // namespace tools::api
