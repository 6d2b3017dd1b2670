/*
 * Turns settings in the store into the option structs and process-wide accessors that the
 * database, HTTP, MQTT, drive and device packages take. Builders either copy a value, which then
 * stays as it was when the builder ran, or wrap a closure that reads the store again at each use.
 * The SetIf helpers write into a struct that already holds defaults, so a missing or unusable
 * value leaves the default standing. WebOptionsFrom passes its engine part through
 * HttpOptionsFrom. Copied values make call order matter: whatever changes the store must run
 * before the builder that reads it.
 */
#include "cmd/settings/records.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cmd/settings/list.h"
#include "framework/config/setting.h"
#include "framework/middleware/mqtt/mqtt.h"
#include "framework/utils/log/log.h"
#include "internal/model/ftp_config.h"
#include "internal/network/host.h"
#include "messaging/mqtt/mqtt.h"
#include "messaging/protocol/sign/sign.h"
#include "tools/recorddevice/mapper.h"
#include "tools/recorddevice/session.h"

namespace cmd::settings {

namespace cfg = framework::config;

namespace {

// The closure copies the setting but holds the store by reference, so a store that moves or dies
// leaves it dangling.
cfg::Live<std::string> LiveText(const Store& store, const Setting& s) {
  return cfg::Live<std::string>([&store, s] { return cfg::Text(store, s); });
}

// The text as written (empty when unset), for readers that check it
// themselves and warn about a bad one.
cfg::Live<std::string> LiveRaw(const Store& store, const Setting& s) {
  return cfg::Live<std::string>([&store, s] { return cfg::Raw(store, s); });
}

cfg::Live<std::uint64_t> LivePositive(const Store& store, const Setting& s) {
  // The cast to unsigned would turn a negative number into a huge limit, so this relies on
  // PositiveInt never returning one.
  return cfg::Live<std::uint64_t>([&store, s] { return static_cast<std::uint64_t>(cfg::PositiveInt(store, s)); });
}

void SetIfPositive(const Store& store, const Setting& s, std::size_t& into) {
  if (!cfg::IsSetIn(store, s)) return;
  // Zero and negative numbers count as not given: 500 replaces the default, 0 or -1 keeps it.
  if (const std::int64_t v = cfg::Int(store, s); v > 0) into = static_cast<std::size_t>(v);
}

void SetIfPositive(const Store& store, const Setting& s, std::chrono::seconds& into) {
  if (!cfg::IsSetIn(store, s)) return;
  // Rounds up, so a short timeout does not vanish: 200 ms becomes 1 s and 1500 ms becomes 2 s,
  // where truncation would make the first 0 and drop it.
  if (const auto d = std::chrono::ceil<std::chrono::seconds>(cfg::Duration(store, s)); d.count() > 0) into = d;
}

void SetIfGiven(const Store& store, const Setting& s, std::string& into) {
  // Empty text is the only test here, so a key set to an empty string keeps the default just as an
  // unset one does.
  if (auto v = cfg::Raw(store, s); !v.empty()) into = std::move(v);
}

void SetIfGiven(const Store& store, const Setting& s, std::chrono::milliseconds& into) {
  if (!cfg::IsSetIn(store, s)) return;
  // Truncates, unlike the seconds overload: anything under one millisecond becomes 0 and the
  // default stays.
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(cfg::Duration(store, s));
  if (d.count() > 0) into = d;
}

}  // namespace

framework::errors::Result<tools::db::DatabaseConfig> Database(const Store& store) {
  const std::string_view section = kMysqlType.SectionName();
  auto cfg = tools::db::NewDatabaseConfig(store.GetSection(section));
  if (!cfg)
    return framework::errors::Fail(framework::errors::Error::WithPrefix("unmarshal config error: ", cfg.error()));
  // Runs after decoding because the engine type is resolved from the decoded fields together with
  // the section name.
  cfg->type = tools::db::ResolveEngineTypeName(*cfg, section);
  return cfg;
}

framework::errors::Result<tools::db::RedisConfig> Redis(const Store& store) {
  auto cfg = tools::db::NewRedisConfig(store.GetSection(kRedisAddress.SectionName()));
  if (!cfg)
    return framework::errors::Fail(framework::errors::Error::WithPrefix("unmarshal config error: ", cfg.error()));
  return cfg;
}

internal::util::FTPPath FtpRoot(const Store& store) {
  return {cfg::Text(store, kFtpPath), cfg::Text(store, kFtpRequestPath)};
}

internal::dao::DaoOptions DaoOptionsFrom(const Store& store) {
  internal::dao::DaoOptions o;
  // An explicit key file wins. Otherwise the path sits beside the configuration file:
  // /etc/app/config.yaml gives /etc/app/credential.key. With neither, key_file keeps the default
  // of DaoOptions.
  if (auto set = cfg::Text(store, kCredentialKeyFile); !set.empty()) {
    o.key_file = set;
  } else if (auto file = store.FilePath(); !file.empty()) {
    o.key_file = file.parent_path() / "credential.key";
  }
  return o;
}

tools::netdisk::Settings NetdiskSettings(const Store& store) {
  tools::netdisk::Settings s;
  SetIfGiven(store, kNetdiskOauthHost, s.oauth_host);
  SetIfGiven(store, kNetdiskApiHost, s.api_host);
  SetIfGiven(store, kNetdiskUploadHost, s.upload_host);
  SetIfGiven(store, kNetdiskUserAgent, s.user_agent);
  SetIfGiven(store, kNetdiskCaFile, s.ca_file);
  SetIfGiven(store, kNetdiskTimeout, s.timeout);
  SetIfGiven(store, kNetdiskUploadTimeout, s.upload_timeout);
  return s;
}

tools::netdisk::AppKeys NetdiskKeys(const Store& store) {
  // Filled by position, and all three are text, so a swapped pair would still compile; keep the
  // order of AppKeys.
  return {cfg::Text(store, kNetdiskAppKey), cfg::Text(store, kNetdiskSecretKey), cfg::Text(store, kNetdiskSignKey)};
}

internal::helper::HelperOptions HelperOptionsFrom(const Store& store) {
  internal::helper::HelperOptions o;
  o.upload_path = cfg::Text(store, kUploadPath);
  o.devices.discovery = tools::recorddevice::DiscoveryOptionsFrom(cfg::Raw(store, kDiscoveryMinPrefix));
  // A host change rewrites the section in the file: read at each use.
  o.devices.ftp_server = [&store] {
    return internal::model::NewFTPConfig(store.GetSection(kFtpServerHost.SectionName()));
  };
  // Takes no store: it works over the process-wide FTP root, which main installs with SetFtpPath
  // before calling this.
  o.records.ftp = internal::util::FtpPathParser();
  o.records.backend = LiveText(store, kProjectBackend);
  // Copied once, so the version must already be in the store; main sets it before building the
  // helper.
  o.records.host.software_version = cfg::Text(store, kAppVersion);
  return internal::helper::WithDefaults(std::move(o));
}

internal::mqtt::Options MqttOptionsFrom(const Store& store) {
  internal::mqtt::Options o;
  o.broker = cfg::Text(store, kMqttBroker);
  o.frontend = LiveText(store, kProjectFrontend);
  return o;
}

framework::server::kit::Options HttpOptionsFrom(const Store& store, framework::server::kit::Options o) {
  // main may first lower this key to fit the open-file limit, so the options have to be built
  // after that.
  SetIfPositive(store, kMaxConnections, o.max_connections);
  SetIfPositive(store, kMaxConnectionsPerAddress, o.max_connections_per_address);
  SetIfPositive(store, kMaxHeaderCount, o.max_header_count);
  SetIfPositive(store, kMaxHeaderBytes, o.max_head_bytes);
  SetIfPositive(store, kMinBodyRate, o.min_body_rate);
  SetIfPositive(store, kHeaderTimeout, o.head_timeout);
  SetIfPositive(store, kKeepAliveTimeout, o.keep_alive_timeout);
  std::vector<std::string> proxies;
  for (const auto& entry : cfg::List(store, kTrustedProxies)) {
    if (auto one = framework::server::kit::TrustedProxies::Parse({entry}); one) {
      proxies.push_back(entry);
    } else {
      framework::log::Errorf("{}: {}", kTrustedProxies.key, one.error().Text());
    }
  }
  // Parses the surviving entries together into one value. An empty list takes this path too, so on
  // success it replaces whatever the base options held.
  if (auto trusted = framework::server::kit::TrustedProxies::Parse(proxies); trusted)
    o.trusted_proxies = std::move(*trusted);
  return o;
}

api::WebServerOptions WebOptionsFrom(const Store& store, api::WebServerOptions o) {
  auto& s = o.settings;
  s.logo_limit = LivePositive(store, kMaxLogoSize);
  s.rom_limit = LivePositive(store, kMaxRomSize);
  s.json_limit = LivePositive(store, kMaxJsonSize);
  s.uploads_at_once = LivePositive(store, kMaxUploadsAtOnce);
  s.page_limit = LivePositive(store, kMaxPageSize);
  s.captcha_rate = LivePositive(store, kMaxCaptchasPerMinute);
  s.access_log = cfg::Live<bool>([&store] { return cfg::Bool(store, kAccessLog); });
  s.env = cfg::Text(store, kProjectEnv);
  s.upload_temp = cfg::Text(store, kUploadTempPath);
  s.version = cfg::Text(store, kAppVersion);
  // The caller's engine options are moved in as the defaults and come back with the configured
  // limits laid over them.
  o.engine = HttpOptionsFrom(store, std::move(o.engine));
  return o;
}

void HandLiveSettings(const Store& store) {
  messaging::protocol::sign::SetSalt(LiveText(store, kMqttSignSalt));
  messaging::mqtt::SetBrokerSettings(LiveText(store, kMqttPassword), LiveText(store, kMqttCaFile));
  // The callback fills in the login from the store whenever it is called, so a changed password or
  // CA file reaches later uses without being handed over again.
  framework::middleware::mqtt::SetDefaultLogin([&store](framework::middleware::mqtt::Options& o) {
    o.Password = cfg::Text(store, kMqttPassword);
    o.CaFile = cfg::Text(store, kMqttCaFile);
  });
  tools::recorddevice::SetDefaultLogin(LiveText(store, kDefaultLogin));
  tools::recorddevice::SetDiscoveryMinPrefix(LiveRaw(store, kDiscoveryMinPrefix));
  internal::network::SetCommandTimeout(LiveRaw(store, kCommandTimeout));
}

}  // namespace cmd::settings
