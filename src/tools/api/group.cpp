#include "tools/api/group.h"

#include "framework/utils/log/log.h"

namespace tools::api {

namespace kit = framework::server::kit;

Group NewGroup(kit::RouterGroup& parent, std::string_view prefix, std::vector<MiddlewareHandler> middlewares) {
  kit::HandlersChain chain;
  for (auto& m : middlewares) chain.push_back(CreateMiddleware(std::move(m)));
  return Group(parent.Group(prefix, std::move(chain)));
}

Group& Group::Post(std::string_view path, Handler handler, std::string_view name) {
  auto route = group_.POST(path, JSONHandler(std::move(handler)));
  if (!name.empty()) route.Name(std::string(name));
  return *this;
}

Group& Group::DebugPost(std::string_view path, Handler handler, std::string_view name) {
  const auto& store = config_ != nullptr ? *config_ : framework::config::Default();
  if (store.GetString("project.env") != "dev") return *this;
  // Said at start-up: such a route skips a check that production keeps.
  framework::log::plain::Warnf("development route {}{} is open (\"project.env\" is \"dev\")", group_.BasePath(), path);
  Post(path, std::move(handler), name);
  return *this;
}

Group& Group::Customize(const std::function<void(kit::RouterGroup&)>& fn) {
  fn(group_);
  return *this;
}

}  // namespace tools::api
