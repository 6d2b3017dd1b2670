#pragma once
// The web API service: the HTTP engine with its route groups and static
// directories, the login and privilege checks, the audit step, and the
// handlers behind the routes (thin: decode, call the business layer,
// answer).
//
//   auto web = std::make_shared<api::WebServer>(helper);
//   reg(0, web);   // Init builds the routes, Run serves them
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/address_rate.h"
#include "api/verified_tokens.h"
#include "framework/app/service.h"
#include "framework/config/live.h"
#include "framework/server/kit/engine.h"
#include "framework/tools/clock.h"
#include "framework/tools/command.h"
#include "framework/utils/errors/errors.h"
#include "internal/helper/helper.h"
#include "internal/network/service.h"
#include "internal/protocol/session.h"
#include "tools/api/group.h"
#include "tools/api/handler.h"
#include "tools/api/route_book.h"

namespace api {

using tools::api::Context;
using tools::api::MiddlewareHandler;
using tools::api::Reply;

// The host network backend, built afresh for every network request.
using NetworkFactory = std::function<framework::errors::Result<std::shared_ptr<internal::network::IService>>()>;

// Defaults of the upload limits (bytes).
inline constexpr std::uint64_t kDefaultLogoLimit = 10ull << 20;
inline constexpr std::uint64_t kDefaultRomLimit = 2ull << 30;
// The largest JSON body (bytes) of any route.
inline constexpr std::uint64_t kDefaultJsonLimit = 1ull << 20;
// Uploads spooled to temporary files at once; more are answered busy.
inline constexpr std::uint64_t kDefaultUploadsAtOnce = 2;
// The most rows one list page answers ("limit" is cut to it).
inline constexpr std::uint64_t kDefaultPageLimit = 1000;
// All text fields of an upload form together.
inline constexpr std::size_t kFormTextLimit = 64u << 10;
// Captcha images one client address may ask for in a minute (behind a
// proxy every user shares its address: raise it there).
inline constexpr std::uint64_t kDefaultCaptchaRate = 30;

struct WebServerOptions {
  std::string address = "0.0.0.0:28888";
  // null: internal::network::NewService() for this host.
  NetworkFactory network;
  // Runs "reboot now" after a network change that asks for it; null: the
  // process-wide runner.
  std::shared_ptr<framework::tools::CommandRunner> reboot_runner;
  std::chrono::milliseconds reboot_delay{1000};
  // The clock of the per-address rates; null: the system clock.
  std::shared_ptr<framework::tools::Clock> clock;
  // The settings the web API reads (the upload folder is the business
  // layer's); the limits are followed live, an empty or non-positive one
  // takes the default above.
  struct Settings {
    framework::config::Live<std::uint64_t> logo_limit;
    framework::config::Live<std::uint64_t> rom_limit;
    framework::config::Live<std::uint64_t> json_limit;
    framework::config::Live<std::uint64_t> uploads_at_once;
    framework::config::Live<std::uint64_t> page_limit;
    framework::config::Live<std::uint64_t> captcha_rate;
    framework::config::Live<bool> access_log;  // empty: on
    std::string env;                           // "dev": the development-only routes
    std::string upload_temp;                   // empty: a new folder below the temporary one
    std::string version;                       // the release text /site/info answers
  } settings;
  // The HTTP layer's options (its limits as the entry set them).
  framework::server::kit::Options engine;
};

inline constexpr framework::app::ServiceID kServiceID = 0;

class WebServer : public framework::app::Service {
 public:
  explicit WebServer(std::shared_ptr<internal::helper::Helper> helper, WebServerOptions options = {});

  // framework::app::Service
  bool Init() override;
  std::string Name() override { return "stelvo web api"; }
  void Run() override;
  // Ready once the listening socket is bound; alive while Run serves.
  bool Ready() override { return serving_; }
  bool Alive() override { return serving_; }

  std::string Type() const { return "web-api"; }
  std::string Address() const { return options_.address; }
  framework::errors::Status Close() { return {}; }
  framework::errors::Status Stop() { return {}; }
  bool IsStopped() const { return false; }
  void Handle(std::string_view, const std::any&) {}

  // The engine Init built (tests dispatch through it).
  framework::server::kit::Engine& App() { return *app_; }

  // The tokens the login check verified lately (what CallerOf trusts).
  const VerifiedTokens& Verified() const { return *verified_; }

  // The routes as their registration declares them (Init fills it).
  const tools::api::RouteBook& Routes() const { return routes_; }

  // Middlewares.
  MiddlewareHandler CheckLogin() const;
  MiddlewareHandler CheckPermission(std::string code) const;
  MiddlewareHandler checkPrivilege() const;
  MiddlewareHandler setAuditLog() const;

 private:
  internal::dao::Dao& Store() const { return helper_->Store(); }
  // A positive value of the setting, else the fallback.
  static std::uint64_t Positive(const framework::config::Live<std::uint64_t>& setting, std::uint64_t fallback);
  // "limit" of a list request cut to the page setting (0 stays 0: 20 rows).
  template <typename N>
  N PageSize(N asked) const {
    const auto most = Positive(options_.settings.page_limit, kDefaultPageLimit);
    return asked > 0 && static_cast<std::uint64_t>(asked) > most ? static_cast<N>(most) : asked;
  }
  framework::errors::Result<std::shared_ptr<internal::network::IService>> NewNetwork() const;
  // Code 7 when the session user may not act on one of the courses.
  std::optional<tools::api::Error> checkCourseAccess(const Context& c, const std::vector<std::string>& sns) const;
  void startReboot() const;
  // What an upload route accepts as its file.
  struct UploadRule {
    const framework::config::Live<std::uint64_t>& limit;
    std::uint64_t fallback = 0;
    bool image_only = false;
  };
  // The one file part "file" of an upload form, read under the rule's size
  // limit while at most the set number of uploads spool at once; its name
  // reduced to the base name and, for images, its content checked.
  std::expected<framework::server::kit::FormFile, tools::api::Error> uploadedFile(const Context& c,
                                                                                  const UploadRule& rule) const;
  // The files below /ftp/: a user who does not see every course reaches
  // only the files of the media of their own courses.
  MiddlewareHandler checkFtpAccess() const;

  void sessionGroupRoute();
  void basicGroupRoute();
  void logGroupRoute();
  void recordGroupRoute();
  void systemGroupRoute();
  void deviceGroupRoute();
  void staticRoute(tools::api::Group& group, std::string_view rel, const std::string& root);
  // The checks as the route table names them.
  tools::api::Guard loginGuard() const;
  tools::api::Guard permissionGuard(std::string code) const;
  tools::api::Guard recordingsGuard() const;

  // "/site"
  Reply captchaImage(Context c);
  Reply login(Context c);
  Reply loginWithoutCaptcha(Context c);
  Reply refresh(Context c);
  Reply logout(Context c);
  Reply basicToken(Context c);
  Reply info(Context c);
  Reply baiduCheck(Context c);
  Reply baiduAuth(Context c);
  Reply unbindBaidu(Context c);
  // "/basics"
  Reply basicInfo(Context c);
  Reply watermark(Context c);
  Reply updateBasic(Context c);
  Reply upload(Context c);
  Reply storage(Context c);
  // "/log"
  Reply logList(Context c);
  // "/record"
  Reply courseList(Context c);
  Reply mediaList(Context c);
  Reply detail(Context c);
  Reply modifyCourse(Context c);
  Reply shareCourse(Context c);
  Reply shareStatus(Context c);
  tools::api::FileReply downloadMedia(Context c);
  Reply deleteCourse(Context c);
  Reply backCourse(Context c);
  Reply Batch(Context c);
  Reply removeMedias(Context c);
  // "/system"
  Reply systemInfo(Context c);
  Reply networkList(Context c);
  Reply setNetwork(Context c);
  // "/devices"
  Reply deviceList(Context c);
  Reply addDevice(Context c);
  Reply modifyDevice(Context c);
  Reply deleteDevice(Context c);
  Reply initDevice(Context c);
  Reply deviceConfig(Context c);
  Reply updateFtp(Context c);
  Reply batchControl(Context c);
  Reply updateROM(Context c);
  Reply finder(Context c);
  Reply pilot(Context c);
  Reply getPilot(Context c);

  std::shared_ptr<internal::helper::Helper> helper_;
  WebServerOptions options_;
  std::unique_ptr<framework::server::kit::Engine> app_;
  tools::api::RouteBook routes_;
  // Uploads spooling now.
  std::shared_ptr<std::atomic<std::uint64_t>> uploads_busy_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unique_ptr<AddressRate> captcha_rate_;
  std::unique_ptr<VerifiedTokens> verified_;
  // One host network change at a time.
  mutable std::mutex network_mu_;
  std::atomic<bool> serving_{false};
};

// The session user the login check stored; none for public routes.
const internal::protocol::SiteLoginResponseUser* SessionUser(const Context& c);

// The session token a request carries: the "Token" header, else the
// "token" query value; empty when neither.
std::string RequestToken(const framework::server::kit::Request& req);

// Whose request it is, for taking turns at the handler places: its
// session token once the login check has verified it, else its address.
std::string CallerOf(const framework::server::kit::Request& req, const VerifiedTokens& verified);

// Where the login check keeps the user and the token it used.
inline constexpr std::string_view kUserKey = "user";
inline constexpr std::string_view kTokenKey = "token";

// Builds the service holding the shared business layer and registers it.
void Initialize(const framework::app::RegisterFunc& reg, const std::shared_ptr<internal::helper::Helper>& helper,
                WebServerOptions options = {});

}  // namespace api
