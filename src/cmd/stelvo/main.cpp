// The program's entry: loads the configuration, parses the flags, builds
// the framework configuration and the application object, registers the
// services and runs until SIGINT or SIGTERM.
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/web_server.h"
#include "build_info.h"
#include "cmd/settings/list.h"
#include "cmd/settings/records.h"
#include "cmd/stelvo/monitoring.h"
#include "cmd/stelvo/required_settings.h"
#include "framework/app/app.h"
#include "framework/app/conf.h"
#include "framework/app/open_files.h"
#include "framework/app/signals.h"
#include "framework/config/config.h"
#include "framework/config/setting.h"
#include "framework/middleware/verify_code/verify_code.h"
#include "framework/program/flags.h"
#include "framework/server/kit/admission.h"
#include "framework/server/kit/engine.h"
#include "framework/utils/log/log.h"
#include "init/load_config.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper.h"
#include "internal/mqtt/mqtt_client.h"
#include "internal/tasks/task_watcher.h"
#include "internal/util/ftp_path.h"
#include "internal/watcher/file_watcher.h"
#include "tools/netdisk/client.h"
#include "tools/request/transport.h"

namespace {

namespace app = framework::app;
namespace log = framework::log;

constexpr const char* kName = "MorvaleRecord";
constexpr const char* kTitle = "Morvale Lecture Recording Management Platform";
constexpr const char* kPidFile = "/var/run/stelvo.pid";
constexpr const char* kFrameworkConfFile = "./config/config.yaml";
constexpr std::uint16_t kAPIPort = 28888;
constexpr std::uint16_t kDebugPort = 28889;
constexpr std::chrono::seconds kVerifyCodeLifetime{300};
// Memory a request's thread frees stays in that thread's allocator arena.
// With the C library's default (eight arenas per processor) a burst of large
// refused JSON bodies over many connection threads left the process at
// 350-480 MiB. One arena per handler place lets the handlers that run at once
// allocate without taking turns at an arena's lock (four arenas on eight
// processors cost a tenth more processor time a request under load), while
// the connection threads beyond them share: under the hostile-client load
// the peak stays under 90 MiB. MALLOC_ARENA_MAX, when set, still decides.
int MallocArenas() { return static_cast<int>(framework::server::kit::DefaultBusyHandlers()); }

// The services, in the order the application initialises and starts them:
// the recording-folder watcher (4), the MQTT service (1), the web API (0)
// and the task worker (6).
void RegisterServices(const app::RegisterFunc& reg, const std::shared_ptr<internal::helper::Helper>& helper,
                      const framework::config::Store& store, const tools::db::RedisConfig& redis) {
  internal::watcher::Initialize(reg, helper);
  internal::mqtt::Initialize(reg, helper, cmd::settings::MqttOptionsFrom(store));
  api::Initialize(reg, helper, cmd::settings::WebOptionsFrom(store));
  // The task worker runs what the data-access object enqueues: one server.
  internal::tasks::WatcherOptions tasks;
  tasks.redis = redis;
  internal::tasks::Initialize(reg, helper, std::move(tasks));
}

// Holds the web API's connections within the open-file limit: past it,
// accept fails before the HTTP layer's own caps and its closing of idle
// connections can act. The value set here wins over the file's ("http.*" is
// read once, at start).
void FitConnections(framework::config::Store& store, const framework::errors::Result<app::OpenFileLimit>& files) {
  if (!files) {
    log::plain::Warnf("open-file limit: {}", files.error());
    return;
  }
  if (files->soft < files->hard)
    log::plain::Warnf("open-file limit: cannot raise {} to the hard limit {}", files->soft, files->hard);
  const std::string_view kKey = cmd::settings::kMaxConnections.key;
  const auto wanted = static_cast<std::size_t>(framework::config::PositiveInt(store, cmd::settings::kMaxConnections));
  const std::size_t fit = app::ConnectionsThatFit(files->soft, wanted);
  if (fit < wanted) {
    log::plain::Warnf("{} {} does not fit the open-file limit {}: at most {} connections are served at once", kKey,
                      wanted, files->soft, fit);
    store.Set(kKey, std::to_string(fit));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread exists yet.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, MallocArenas());
  // Before any thread starts, so every thread inherits the blocked set and
  // only sigwait sees these signals.
  app::BlockSignals();
  // libcurl's global set-up, before any thread exists.
  tools::request::GlobalInit();
  if (auto st = app::StartEarlyWaiter(); !st) log::plain::Warnf("{}", st.error());
  // The soft open-file limit up to the hard one (the unit sets LimitNOFILE).
  const auto open_files = app::RaiseOpenFileLimit();

  auto& store = framework::config::Default();
  init::MustLoadConfig(store, init::DefaultConfigDirs());
  // The installer's secrets: without them no store opens and no device
  // accepts recorder control, so say which are missing and stop.
  stelvo::RefuseEmptyRequiredSettings(store);
  // One FTP root for the catalogue, the business layer, the watcher and the
  // web API; the readers that follow a setting get it handed.
  internal::util::SetFtpPath(cmd::settings::FtpRoot(store));
  cmd::settings::HandLiveSettings(store);

  // 1. The data-access object: database, Redis and the task-queue client.
  //    A store that cannot be opened ends the process here.
  const auto sql = cmd::settings::Database(store);
  if (!sql) log::plain::Panicf("new db client error: {}", sql.error());
  const auto redis = cmd::settings::Redis(store);
  if (!redis) log::plain::Panicf("new redis client error: {}", redis.error());
  internal::dao::InitDao(*sql, *redis, cmd::settings::DaoOptionsFrom(store));

  // 2. Flags.
  framework::program::FlagInit(argc, argv, kName, buildinfo::kBuild, buildinfo::kVersion, buildinfo::kSupport);

  // 3. Build values as configuration values.
  store.Set(cmd::settings::kAppVersion.key, buildinfo::kVersion);
  store.Set(cmd::settings::kAppBuild.key, buildinfo::kBuild);
  store.Set(cmd::settings::kAppSupport.key, buildinfo::kSupport);
  FitConnections(store, open_files);

  // 4. Framework configuration; the verify-code service starts here.
  auto conf = app::Conf::New(kName, kTitle, kPidFile, kFrameworkConfFile, kAPIPort, kDebugPort);
  conf->UseAuth();
  conf->UseVerifyCode(framework::middleware::verify_code::NewConf(kVerifyCodeLifetime));

  // Monitoring: the listener's address, what /readyz checks, what /metrics reads.
  if (auto host = framework::config::Text(store, cmd::settings::kMonitorAddress); !host.empty())
    conf->SetDebugHost(host);
  stelvo::RegisterMonitoring(*internal::dao::GetDao(), *redis);

  // 5. The application object.
  auto application = app::APP::Init(conf->GetName(), buildinfo::kVersion, buildinfo::kBuild, buildinfo::kSupport, conf);

  // 6. The cloud-drive client.
  auto keys = cmd::settings::NetdiskKeys(store);
  auto drive = tools::netdisk::NewNetdiskClient(keys.app_key, keys.secret_key, keys.sign_key,
                                                cmd::settings::NetdiskSettings(store));

  // 7. The business layer, shared by every service, built from the settings
  //    (the upload folder among them, which the web API serves from it).
  auto helper =
      internal::helper::NewHelper(std::move(drive), *internal::dao::GetDao(), cmd::settings::HelperOptionsFrom(store));

  // 8. Services.
  RegisterServices(application->RegSrvFunc(), helper, store, *redis);

  // 9. Run until shut down; exit without static destructors, which could
  //    race the services' detached threads.
  log::Exit(application->Run());
}
