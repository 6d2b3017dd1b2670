// The service and its route table. Protection follows from the order of
// registration: a middleware reaches only the routes registered after it,
// and a group takes its parent's chain when it is created.
#include "api/web_server.h"

#include "framework/utils/log/log.h"
#include "internal/util/ftp_path.h"

namespace api {

namespace kit = framework::server::kit;
using tools::api::CreateMiddleware;
using tools::api::Group;
using tools::api::NewGroup;

WebServer::WebServer(std::shared_ptr<internal::helper::Helper> helper, WebServerOptions options)
    : helper_(std::move(helper)), options_(std::move(options)) {}

const framework::config::Store& WebServer::Config() const {
  return options_.config != nullptr ? *options_.config : framework::config::Default();
}

std::uint64_t WebServer::UploadLimit(std::string_view key, std::uint64_t fallback) const {
  std::int64_t v = Config().GetInt(key);
  return v > 0 ? static_cast<std::uint64_t>(v) : fallback;
}

bool WebServer::Init() {
  app_ = std::make_unique<kit::Engine>(options_.engine);
  app_->Use(tools::api::WithCORS());
  sessionGroupRoute();
  basicGroupRoute();
  staticRoute(app_->Root(), "upload", Config().GetString("project.uploadPath"));
  // Everything from here on is behind the login check.
  app_->Use(CreateMiddleware(CheckLogin()));
  logGroupRoute();
  recordGroupRoute();
  systemGroupRoute();
  deviceGroupRoute();
  // The recordings' files: the same privilege as the recording routes.
  kit::RouterGroup ftp = app_->Root().Group("", {CreateMiddleware(checkPrivilege())});
  staticRoute(ftp, "ftp", internal::util::FtpPathParser().Path());
  app_->UseDone(CreateMiddleware(setAuditLog()));
  return true;
}

void WebServer::staticRoute(kit::RouterGroup& group, std::string_view rel, const std::string& root) {
  if (auto st = group.Static(rel, root); !st) {
    framework::log::plain::Errorf("static directory /{} left out: {}", rel, st.error());
  }
}

void WebServer::Run() {
  if (auto st = app_->Run(options_.address); !st) {
    framework::log::plain::Errorf("web api: serving on {} failed: {}", options_.address, st.error());
  }
}

void WebServer::sessionGroupRoute() {
  Group g = NewGroup(app_->Root(), "/site");
  g.WithConfig(&Config());
  g.Post("/captcha-image", [this](Context c) { return captchaImage(c); });
  g.Use(CheckLogin());
  g.Post("/base-token", [this](Context c) { return basicToken(c); });
  g.Post("/info", [this](Context c) { return info(c); });
}

void WebServer::basicGroupRoute() {
  Group g = NewGroup(app_->Root(), "/basics");
  g.Post("/info", [this](Context c) { return basicInfo(c); });
  g.Use(CheckLogin());
  g.Use(CheckPermission("9008"));
  g.Post("/update", [this](Context c) { return updateBasic(c); }, "更新基础设置");
  g.Post("/storage", [this](Context c) { return storage(c); });
}

void WebServer::logGroupRoute() {
  Group g = NewGroup(app_->Root(), "/log", {CheckPermission("5003")});
  (void)g;
}

void WebServer::recordGroupRoute() {
  Group g = NewGroup(app_->Root(), "/record");
  g.Use(checkPrivilege());
  g.Post("/delete", [this](Context c) { return deleteCourse(c); }, "删除录播内容");
  g.Post("/back", [this](Context c) { return backCourse(c); }, "恢复录播内容");
  g.Post("/batch", [this](Context c) { return Batch(c); }, "批量操作录播内容");
  g.Post("/remove-medias", [this](Context c) { return removeMedias(c); }, "彻底删除录播文件");
}

void WebServer::systemGroupRoute() {
  Group g = NewGroup(app_->Root(), "/system");
  g.Use(CheckPermission("9008"));
  g.Post("/networks", [this](Context c) { return networkList(c); });
  g.Post("/set-network", [this](Context c) { return setNetwork(c); }, "设置网络");
}

void WebServer::deviceGroupRoute() {
  Group g = NewGroup(app_->Root(), "/devices");
  g.Use(CheckPermission("9008"));
}

}  // namespace api
