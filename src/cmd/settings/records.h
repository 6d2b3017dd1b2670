#pragma once
// The store turned into the option records and live accessors that the
// packages take: the one place that reads settings by key. The store must
// outlive what is built from it (live values read it at each use).
//
//   internal::util::SetFtpPath(cmd::settings::FtpRoot(store));
//   cmd::settings::HandLiveSettings(store);
//   auto helper = internal::helper::NewHelper(drive, dao, cmd::settings::HelperOptionsFrom(store));
#include "api/web_server.h"
#include "framework/config/config.h"
#include "framework/server/kit/engine.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper_options.h"
#include "internal/mqtt/mqtt_client.h"
#include "internal/util/ftp_path.h"
#include "tools/db/database_config.h"
#include "tools/db/redis_config.h"
#include "tools/netdisk/settings.h"

namespace cmd::settings {

using framework::config::Store;

// The database and Redis sections, decoded whole (no environment override);
// an error names what could not be read ("unmarshal config error: ...").
framework::errors::Result<tools::db::DatabaseConfig> Database(const Store& store);
framework::errors::Result<tools::db::RedisConfig> Redis(const Store& store);

// The FTP root and its request prefix, decided once at start.
internal::util::FTPPath FtpRoot(const Store& store);

// The data-access object's options: the key file of the devices' logins
// (unset: "credential.key" beside the configuration file).
internal::dao::DaoOptions DaoOptionsFrom(const Store& store);

// The drive client's settings (empty ones keep the client's defaults) and
// the application's keys.
tools::netdisk::Settings NetdiskSettings(const Store& store);
tools::netdisk::AppKeys NetdiskKeys(const Store& store);

// The business layer's options over the process's FTP root; the back-end
// address and the FTP server are followed live.
internal::helper::HelperOptions HelperOptionsFrom(const Store& store);

// The MQTT service's broker (at start) and front-end page (live).
internal::mqtt::Options MqttOptionsFrom(const Store& store);

// The HTTP layer's limits: each key that is set (and above zero) replaces
// the option; trusted proxies that are no address are logged and left out.
framework::server::kit::Options HttpOptionsFrom(const Store& store, framework::server::kit::Options base);

// The web API's settings, and the HTTP limits over base's engine options.
api::WebServerOptions WebOptionsFrom(const Store& store, api::WebServerOptions base = {});

// Hands the readers that follow a setting process-wide their live
// accessors: the sign salt, the broker login, the devices' default login,
// the discovery range and the network command limit.
void HandLiveSettings(const Store& store);

}  // namespace cmd::settings
