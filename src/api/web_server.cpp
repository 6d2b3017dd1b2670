// The service and its route table. Protection follows from the order of
// registration: a middleware reaches only the routes registered after it,
// and a group takes its parent's chain when it is created.
#include "api/web_server.h"

#include "api/observe.h"
#include "api/records.h"
#include "api/served_files.h"
#include "api/upload_intake.h"
#include "framework/utils/log/log.h"
#include "internal/network/protocal/records.h"
#include "internal/protocol/device.h"
#include "internal/protocol/log.h"
#include "internal/protocol/record.h"
#include "internal/protocol/session.h"
#include "internal/util/ftp_path.h"
#include "tools/api/body.h"
#include "tools/system/system_info.h"

namespace api {

namespace kit = framework::server::kit;
namespace protocol = internal::protocol;
using framework::json::Json;
using internal::network::protocal::NetworkConfig;
using tools::api::CreateMiddleware;
using tools::api::Group;
using tools::api::NewGroup;

// options_ is declared before verified_, so the clock is read here from the member already moved
// into place. The token memory is built now rather than in Init, which lets Verified() be called
// on a server that has not been initialised.
WebServer::WebServer(std::shared_ptr<internal::helper::Helper> helper, WebServerOptions options)
    : helper_(std::move(helper)),
      options_(std::move(options)),
      verified_(std::make_unique<VerifiedTokens>(options_.clock ? options_.clock
                                                                : std::make_shared<framework::tools::SystemClock>())) {}

// Reads the setting once, so a live change between the test and the return cannot let a zero
// through. The type is unsigned, so only 0 takes the fallback: a JSON limit of 0 becomes 1048576.
std::uint64_t WebServer::Positive(const framework::config::Live<std::uint64_t>& setting, std::uint64_t fallback) {
  const std::uint64_t v = setting();
  return v > 0 ? v : fallback;
}

// Fills in the engine options, builds the engine from them, then adds middlewares and routes in
// the order that decides which checks each route gets. A static directory that cannot be mounted
// is logged and left out, and Init still returns true.
bool WebServer::Init() {
  // Forms are spooled into a folder of our own, their text fields bounded.
  if (options_.engine.limits.temp_dir.empty()) {
    options_.engine.limits.temp_dir = PrivateUploadFolder(options_.settings.upload_temp);
  }
  // Replaces whatever value the caller's engine options held: 64 << 10 is 65536 bytes for the text
  // fields of one form.
  options_.engine.limits.max_form_value_bytes = kFormTextLimit;
  captcha_rate_ = std::make_unique<AddressRate>(
      std::chrono::minutes(1), options_.clock ? options_.clock : std::make_shared<framework::tools::SystemClock>());
  // Ready and Alive both report this flag. The engine's hook raises it and Run lowers it again
  // when the engine returns.
  options_.engine.on_serving = [this] { serving_ = true; };
  options_.engine.on_admission_wait = ObserveAdmissionWait;
  options_.engine.caller_of = [this](const kit::Request& req) { return CallerOf(req, *verified_); };
  options_.engine.on_answered = Answered(options_.settings.access_log);
  // The limits and hooks above have to be set before this line, because the engine is constructed
  // from options_.engine.
  app_ = std::make_unique<kit::Engine>(options_.engine);
  // First, so it sees every route's answer, refusals included.
  app_->Use(Observe());
  app_->Use(NoSniffBelow({"/upload/", "/ftp/"}));
  app_->Use(tools::api::WithCORS());
  // Both lambdas look things up when called: the JSON limit follows its live setting, and
  // TakesForm consults routes_, which is still being filled by the registrations below.
  app_->Use(tools::api::LimitBodies(
      {.json_limit =
           [this] { return static_cast<std::size_t>(Positive(options_.settings.json_limit, kDefaultJsonLimit)); },
       // The routes registered with PostForm read a form; every other
       // route refuses one.
       .takes_form = [this](std::string_view path) { return routes_.TakesForm(path); }}));
  // These two groups hold public routes, such as the login itself, so they come before the check
  // required everywhere. Each adds loginGuard itself, part way through its own list.
  sessionGroupRoute();
  basicGroupRoute();
  // This group takes its chain before the login check is added, so /upload/ files are answered
  // without a session. Moving it below RequireEverywhere would make them need one.
  Group upload(app_->Root().Group("", {ServedFileDisposition()}), &routes_, routes_.EverywhereNeeds());
  // The business layer's own folder: the one it stores uploads in.
  staticRoute(upload, "upload", helper_->Options().upload_path);
  // Everything from here on is behind the login check.
  routes_.RequireEverywhere(app_->Root(), loginGuard());
  // The groups from here on name only their own privilege; the login check reaches them through
  // the root's chain and runs ahead of it.
  logGroupRoute();
  recordGroupRoute();
  systemGroupRoute();
  deviceGroupRoute();
  // The recordings' files: the same privilege as the recording routes.
  Group ftp = NewGroup(routes_, app_->Root(), "",
                       {recordingsGuard(), {"the file belongs to a course the user sees", checkFtpAccess()}});
  // Has to stand between the guards and the static mount: a middleware added after staticRoute
  // would not reach the files.
  ftp.Raw().Use(ServedFileDisposition());
  staticRoute(ftp, "ftp", internal::util::FtpPathParser().Path());
  app_->UseDone(CreateMiddleware(setAuditLog()));
  return true;
}

// A directory that fails to mount costs only its own files; the error is logged and the other
// routes are still registered.
void WebServer::staticRoute(Group& group, std::string_view rel, const std::string& root) {
  if (auto st = group.Static(rel, root); !st) {
    framework::log::plain::Errorf("static directory /{} left out: {}", rel, st.error());
  }
}

// Needs a successful Init first, since app_ is null until then. When the engine returns, with or
// without an error, serving_ goes back to false so that Ready and Alive stop reporting a running
// server.
void WebServer::Run() {
  if (!app_) {
    framework::log::plain::Errorf("web api: run before init");
    return;
  }
  if (auto st = app_->Run(options_.address); !st) {
    framework::log::plain::Errorf("web api: serving on {} failed: {}", options_.address, st.error());
  }
  serving_ = false;
}

tools::api::Guard WebServer::loginGuard() const { return {"login", CheckLogin()}; }

// The braces evaluate their elements from left to right, so the label copies the code before
// std::move hands it on. For "9008" the label is "privilege 9008"; swapping the two elements could
// leave it without its number.
tools::api::Guard WebServer::permissionGuard(std::string code) const {
  return {"privilege " + code, CheckPermission(std::move(code))};
}

// Shared by the /record routes and the files below /ftp/, so a change here alters who reaches both
// the catalogue and the recordings.
tools::api::Guard WebServer::recordingsGuard() const {
  return {"privilege 9006 or every course shown", checkPrivilege()};
}

// The position of g.Require splits this list: the routes above it answer without a session, those
// below it need one. A new route that relies on SessionUser belongs below.
void WebServer::sessionGroupRoute() {
  Group g = NewGroup(routes_, app_->Root(), "/site");
  // The group has to know the environment before DebugPost is called, since the captcha-free login
  // is meant for "dev" alone.
  g.WithEnv(options_.settings.env);
  g.Post<void, CaptchaAnswer>("/captcha-image", [this](Context c) { return captchaImage(c); });
  g.Post<protocol::SiteLoginRequest, protocol::SiteLoginResponse>(
      "/login", [this](Context c) { return login(c); }, "登录");
  g.Post<RefreshRequest, protocol::SiteLoginResponse>("/refresh", [this](Context c) { return refresh(c); });
  g.DebugPost<protocol::SiteLoginRequest, protocol::SiteLoginResponse>(
      "/login-without-captcha", [this](Context c) { return loginWithoutCaptcha(c); });
  g.Require(loginGuard());
  g.Post(
      "/logout", [this](Context c) { return logout(c); }, "登出");
  g.Post<void, TokenAnswer>("/base-token", [this](Context c) { return basicToken(c); });
  g.Post<void, protocol::SiteLoginResponseUser>("/info", [this](Context c) { return info(c); });
  g.Post<void, Json>("/baidu-info", [this](Context c) { return baiduCheck(c); });
  g.Post<protocol::BaiduAuthReq, BaiduAccountAnswer>(
      "/baidu-auth", [this](Context c) { return baiduAuth(c); }, "绑定百度账户");
  g.Post(
      "/baidu-unbind", [this](Context c) { return unbindBaidu(c); }, "解绑百度账号");
}

// Access tightens down the list: /info is public, /watermark needs a login, and everything after
// the second Require needs privilege 9008 as well. Moving a line across a Require changes who may
// call it.
void WebServer::basicGroupRoute() {
  Group g = NewGroup(routes_, app_->Root(), "/basics");
  g.Post<void, Json>("/info", [this](Context c) { return basicInfo(c); });
  g.Require(loginGuard());
  g.Post<void, WatermarkAnswer>("/watermark", [this](Context c) { return watermark(c); });
  g.Require(permissionGuard("9008"));
  g.Post<BasicUpdate>(
      "/update", [this](Context c) { return updateBasic(c); }, "更新基础设置");
  // PostForm also marks the path as one that takes a form; with plain Post, LimitBodies would
  // refuse the upload before the handler saw it.
  g.PostForm<UploadAnswer>("/upload", [this](Context c) { return upload(c); }, "上传 LOGO",
                           {{.name = "file", .file = true}});
  g.Post<void, tools::system::DiskUsage>("/storage", [this](Context c) { return storage(c); });
}

void WebServer::logGroupRoute() {
  Group g = NewGroup(routes_, app_->Root(), "/log", {permissionGuard("5003")});
  g.Post<protocol::LogListRequest, LogPage>("/list", [this](Context c) { return logList(c); });
}

// The guard admits a user to the group as a whole. Whether that user may act on the particular
// courses named in a request is a separate question, which checkCourseAccess answers with code 7.
void WebServer::recordGroupRoute() {
  Group g = NewGroup(routes_, app_->Root(), "/record");
  g.Require(recordingsGuard());
  g.Post<protocol::RecordListRequest, protocol::RecordListResponse>("/list",
                                                                    [this](Context c) { return courseList(c); });
  g.Post<protocol::RecordIDRequest, std::vector<protocol::RecordInfoResponseItem>>(
      "/info", [this](Context c) { return mediaList(c); }, "查看录播信息列表");
  g.Post<protocol::RecordIDRequest, protocol::RecordListResponseItem>(
      "/detail", [this](Context c) { return detail(c); }, "查看录播详情");
  g.Post<protocol::RecordModifyRequest>(
      "/modify", [this](Context c) { return modifyCourse(c); }, "更新录播信息");
  g.Post<protocol::ShareRecordReq, protocol::ShareRecordResp>(
      "/share", [this](Context c) { return shareCourse(c); }, "上传录播文件到百度网盘");
  g.Post<protocol::RecordIDRequest, protocol::ShareRecordResp>("/share-status",
                                                               [this](Context c) { return shareStatus(c); });
  // Registered with Get, unlike its neighbours, and its handler returns a FileReply instead of a
  // Reply.
  g.Get<protocol::RecordDownloadRequest>(
      "/download-media", [this](Context c) { return downloadMedia(c); }, "下载录播文件");
  g.Post<protocol::RecordIDRequest>(
      "/delete", [this](Context c) { return deleteCourse(c); }, "删除录播内容");
  g.Post<protocol::RecordIDRequest>(
      "/back", [this](Context c) { return backCourse(c); }, "恢复录播内容");
  g.Post<protocol::RecordBatchRequest>(
      "/batch", [this](Context c) { return Batch(c); }, "批量操作录播内容");
  g.Post<protocol::RecordIDRequest>(
      "/remove-medias", [this](Context c) { return removeMedias(c); }, "彻底删除录播文件");
}

// The Require stands before the first route, so privilege 9008 covers reading the system
// information as well as changing the network.
void WebServer::systemGroupRoute() {
  Group g = NewGroup(routes_, app_->Root(), "/system");
  g.Require(permissionGuard("9008"));
  g.Post<void, std::vector<tools::system::KeyVal>>("/info", [this](Context c) { return systemInfo(c); });
  g.Post<void, NetworkConfig>("/networks", [this](Context c) { return networkList(c); });
  g.Post<NetworkConfig>(
      "/set-network", [this](Context c) { return setNetwork(c); }, "设置网络");
}

// Privilege 9008 applies to the read-only routes here too, such as /list and /get-pilot.
void WebServer::deviceGroupRoute() {
  Group g = NewGroup(routes_, app_->Root(), "/devices");
  g.Require(permissionGuard("9008"));
  g.Post<protocol::DeviceListReq, DevicePage>("/list", [this](Context c) { return deviceList(c); });
  g.Post<protocol::AddDeviceReq>("/add", [this](Context c) { return addDevice(c); }, "添加设备", {"ip"});
  g.Post<protocol::ModifyDeviceReq>(
      "/modify", [this](Context c) { return modifyDevice(c); }, "更新设备信息");
  g.Post<protocol::DeviceID>(
      "/delete", [this](Context c) { return deleteDevice(c); }, "删除设备");
  g.Post<protocol::InitDeviceReq>(
      "/init", [this](Context c) { return initDevice(c); }, "初始化设备");
  g.Post<protocol::DeviceID, protocol::InitDeviceReq>(
      "/configs", [this](Context c) { return deviceConfig(c); }, "设备配置");
  g.Post<protocol::BatchActionReq>(
      "/update-ftp", [this](Context c) { return updateFtp(c); }, "更新 FTP 信息");
  g.Post<protocol::BatchControlReq>(
      "/batch-control", [this](Context c) { return batchControl(c); }, "批量控制设备");
  // "ids" may occur several times in one form, once per device, while "file" carries the firmware.
  // As with the logo, PostForm is what lets the form past LimitBodies.
  g.PostForm("/update-rom", [this](Context c) { return updateROM(c); }, "批量刷新 ROM",
             {{.name = "selected_all"}, {.name = "ids", .repeated = true}, {.name = "file", .file = true}});
  g.Post<protocol::DeviceFinderReq>(
      "/finder", [this](Context c) { return finder(c); }, "查找设备");
  g.Post<protocol::PilotReq>(
      "/pilot", [this](Context c) { return pilot(c); }, "导播设置");
  g.Post<protocol::DeviceID, protocol::PilotConfig>(
      "/get-pilot", [this](Context c) { return getPilot(c); }, "获取导播设置");
}

// Only constructs and registers the service: no engine or route exists until Init runs. The helper
// is shared with the caller, while the options are moved in.
void Initialize(const framework::app::RegisterFunc& reg, const std::shared_ptr<internal::helper::Helper>& helper,
                WebServerOptions options) {
  reg(kServiceID, std::make_shared<WebServer>(helper, std::move(options)));
}

}  // namespace api
