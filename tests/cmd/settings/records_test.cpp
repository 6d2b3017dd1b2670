// The option records and live accessors the entry makes from the store:
// what is read once stays, what is followed live sees a re-read of the file.
#include "cmd/settings/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "api/web_server.h"
#include "cmd/settings/list.h"
#include "framework/config/setting.h"
#include "framework/server/kit/engine.h"
#include "messaging/protocol/sign/sign.h"
#include "tools/netdisk/settings.h"

namespace {

namespace cfg = framework::config;
namespace settings = cmd::settings;

TEST(SettingsRecords, HelperOptionsFollowTheLiveKeysOnly) {
  framework::config::Store store;
  ASSERT_TRUE(store.LoadText(
      "project:\n  uploadPath: /srv/up\n  backend: https://a/api2\nftp:\n  path: /srv/ftp\n  requestPath: /ftp\n"
      "device:\n  discoveryMinPrefix: '8'\nftp_server:\n  host: 10.0.0.1\n  port: 2121\n"));
  // The FTP root belongs to the process, not to the options record, so it is set from the store
  // before the options are made and read back through them below.
  ASSERT_TRUE(internal::util::SetFtpPath(settings::FtpRoot(store)));
  internal::helper::HelperOptions o = settings::HelperOptionsFrom(store);
  EXPECT_EQ(o.upload_path, "/srv/up");
  EXPECT_EQ(o.records.ftp.Path(), "/srv/ftp") << "the process's one root";
  EXPECT_EQ(o.records.ftp.RequestPath(), "/ftp");
  // The file asks for 8, which is below the lowest prefix accepted, so the value is raised to 16
  // rather than refused.
  EXPECT_EQ(o.devices.discovery.min_prefix, 16) << "kept within the registry's bounds";
  EXPECT_EQ(o.records.backend(), "https://a/api2");
  // The FTP target is a call that can fail, not a stored value: it is worked out from the store on
  // each use, and the test must check the result before reading Host and Port.
  auto target = o.devices.ftp_server();
  ASSERT_TRUE(target) << target.error().Text();
  EXPECT_EQ(target->Host, "10.0.0.1");
  EXPECT_EQ(target->Port, 2121);
  EXPECT_TRUE(o.spawn && o.clock && o.devices.sweep);

  // A host change rewrites these two in the file; the watch's re-read
  // counts at the next use. The upload folder and the root stay.
  ASSERT_TRUE(
      store.LoadText("project:\n  uploadPath: /elsewhere\n  backend: https://b/api2\nftp:\n  path: /moved\n"
                     "ftp_server:\n  host: 10.0.0.2\n  port: x\n"));
  // The upload path was copied into the record when it was made, so the new text does not reach
  // it.
  EXPECT_EQ(o.upload_path, "/srv/up");
  EXPECT_EQ(o.records.ftp.Path(), "/srv/ftp");
  // A parser made after the reload still reports the first root, since the root comes from the
  // process-wide value and not from the store.
  EXPECT_EQ(internal::util::FtpPathParser().Path(), "/srv/ftp");
  EXPECT_EQ(o.records.backend(), "https://b/api2");
  // Port x loads without complaint, because the text is only read as a number when the target is
  // asked for. The error then names the key that failed.
  auto bad = o.devices.ftp_server();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("port: ")) << bad.error().Text();
}

// The web API's limits are followed live, its environment is read once.
TEST(SettingsRecords, WebLimitsFollowAReloadAndTheEnvironmentDoesNot) {
  framework::config::Store store;
  ASSERT_TRUE(store.LoadText("project:\n  env: dev\n  maxPageSize: 50\n"));
  const api::WebServerOptions o = settings::WebOptionsFrom(store);
  EXPECT_EQ(o.settings.env, "dev");
  EXPECT_EQ(o.settings.page_limit(), 50u);
  ASSERT_TRUE(store.LoadText("project:\n  env: prod\n  maxPageSize: 70\n"));
  // The same options object gives 50 before the reload and 70 after it: page_limit is a call that
  // reads the store anew, while env is a plain text taken once.
  EXPECT_EQ(o.settings.page_limit(), 70u);
  EXPECT_EQ(o.settings.env, "dev");
  ASSERT_TRUE(store.LoadText("project:\n  maxPageSize: 0\n"));
  EXPECT_EQ(o.settings.page_limit(), api::kDefaultPageLimit) << "0 is the default";
}

// The list's defaults are the ones the packages fall back on: a store with
// nothing set gives exactly the packages' own options.
TEST(SettingsRecords, EmptyStoreGivesThePackagesOwnDefaults) {
  framework::config::Store empty;
  const api::WebServerOptions web = settings::WebOptionsFrom(empty);
  // The limits are live accessors, so each row holds a function to call next to the constant its
  // package falls back on.
  struct Limit {
    const char* what;
    std::function<std::uint64_t()> got;
    std::uint64_t want;
  };
  for (const Limit& l : {Limit{"logo", web.settings.logo_limit, api::kDefaultLogoLimit},
                         Limit{"rom", web.settings.rom_limit, api::kDefaultRomLimit},
                         Limit{"json", web.settings.json_limit, api::kDefaultJsonLimit},
                         Limit{"uploads", web.settings.uploads_at_once, api::kDefaultUploadsAtOnce},
                         Limit{"page", web.settings.page_limit, api::kDefaultPageLimit},
                         Limit{"captcha", web.settings.captcha_rate, api::kDefaultCaptchaRate}}) {
    EXPECT_EQ(l.got(), l.want) << l.what;
  }
  EXPECT_TRUE(web.settings.access_log());

  const framework::server::kit::Options kit;
  // Reads a setting's default straight from the list, without a store. The result of ParseInt is
  // dereferenced unchecked, so this is only for settings whose default is a whole number.
  auto listed = [](const cfg::Setting& s) { return static_cast<std::size_t>(*cfg::ParseInt(s.fallback)); };
  EXPECT_EQ(listed(settings::kMaxConnections), kit.max_connections);
  EXPECT_EQ(listed(settings::kMaxConnectionsPerAddress), kit.max_connections_per_address);
  EXPECT_EQ(listed(settings::kMaxHeaderCount), kit.max_header_count);
  EXPECT_EQ(listed(settings::kMaxHeaderBytes), kit.max_head_bytes);
  EXPECT_EQ(listed(settings::kMinBodyRate), kit.min_body_rate);
  // Durations go through the typed read instead: with nothing set in the store, it returns the
  // list's default.
  EXPECT_EQ(cfg::Duration(empty, settings::kHeaderTimeout), kit.head_timeout);

  // The client's timeouts are checked twice, once as the entry's record gives them and once as the
  // list states them, so a default changed in just one place fails here.
  const tools::netdisk::Settings drive;
  const tools::netdisk::Settings read = settings::NetdiskSettings(empty);
  EXPECT_EQ(read.timeout, drive.timeout);
  EXPECT_EQ(read.upload_timeout, drive.upload_timeout);
  EXPECT_EQ(cfg::Duration(empty, settings::kNetdiskTimeout), drive.timeout);
  EXPECT_EQ(cfg::Duration(empty, settings::kNetdiskUploadTimeout), drive.upload_timeout);
}

TEST(SettingsRecords, DriveSettingsKeepTheClientsDefaultsWhereEmpty) {
  framework::config::Store store;
  // The environment is kept out, so a variable set on the machine running the test cannot replace
  // the file's values.
  store.SetEnvOverride(false);
  ASSERT_TRUE(store.LoadText(R"(netdisk:
  appKey: ak
  secretKey: sk
  signKey: gk
  oauthHost: ""
  apiHost: https://127.0.0.1:9
  caFile: /tmp/ca.pem
  uploadTimeout: 90s
)"));
  const tools::netdisk::Settings defaults;
  auto s = settings::NetdiskSettings(store);
  EXPECT_EQ(s.api_host, "https://127.0.0.1:9");
  EXPECT_EQ(s.oauth_host, defaults.oauth_host) << "empty, as the example writes it: the default";
  EXPECT_EQ(s.user_agent, defaults.user_agent);
  EXPECT_EQ(s.ca_file, "/tmp/ca.pem");
  // The text sets no timeout, so this is the default of 5 seconds; uploadTimeout beside it is set
  // and becomes 90.
  EXPECT_EQ(s.timeout, std::chrono::seconds(5));
  EXPECT_EQ(s.upload_timeout, std::chrono::seconds(90));
  auto keys = settings::NetdiskKeys(store);
  EXPECT_EQ(keys.app_key, "ak");
  EXPECT_EQ(keys.secret_key, "sk");
  EXPECT_EQ(keys.sign_key, "gk");
}

// The recorder-control salt is handed live: a salt set after start signs,
// with the environment's value winning over the file's.
TEST(SettingsRecords, SignSaltIsFollowedLiveWithItsEnvironmentOverride) {
  framework::config::Store store;
  // Switched on explicitly, since the last part of the test depends on the environment winning
  // over the file.
  store.SetEnvOverride(true);
  ASSERT_TRUE(store.LoadText("mqtt:\n  broker: b\n"));
  // Called once, before any salt exists. The later steps only change the store or the environment,
  // so a token that changes proves the salt is looked up at each signing.
  settings::HandLiveSettings(store);
  EXPECT_FALSE(messaging::protocol::sign::GetString("/t")) << "no salt yet";
  ASSERT_TRUE(store.LoadText("mqtt:\n  signSalt: 0123456789abc\n"));
  auto signed_now = messaging::protocol::sign::GetString("/t");
  ASSERT_TRUE(signed_now);
  // The token depends on the time of signing, so the expected one is computed from the SignTime
  // that came back rather than from the test's own clock.
  EXPECT_EQ(signed_now->Token, messaging::protocol::sign::Token("0123456789abc", signed_now->SignTime, "/t"));
  // The variable's name is the key in upper case with its dot kept: mqtt.signSalt becomes
  // MQTT.SIGNSALT.
  ASSERT_EQ(::setenv("MQTT.SIGNSALT", "fromenvironmt", 1), 0);
  auto from_env = messaging::protocol::sign::GetString("/t");
  ::unsetenv("MQTT.SIGNSALT");
  // The variable is already removed at this point, so a failed assertion, which leaves the test at
  // once, cannot pass it on to later tests in this process.
  ASSERT_TRUE(from_env);
  EXPECT_EQ(from_env->Token, messaging::protocol::sign::Token("fromenvironmt", from_env->SignTime, "/t"));
  // The salt source is process-wide and was tied to this test's store; clearing it keeps later
  // tests from signing with it.
  messaging::protocol::sign::SetSalt(nullptr);
}

TEST(SettingsRecords, CredentialKeyFileDefaultsBesideTheConfiguration) {
  framework::config::Store store;
  // A store with nothing loaded from disk has no folder to put the key file in, so the path stays
  // empty.
  EXPECT_TRUE(settings::DaoOptionsFrom(store).key_file.empty()) << "no file, no place for it";
  ASSERT_TRUE(store.LoadText("project:\n  credentialKeyFile: /k/credential.key\n"));
  EXPECT_EQ(settings::DaoOptionsFrom(store).key_file, "/k/credential.key");

  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const auto dir = std::filesystem::temp_directory_path() / ("stelvo_settings_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.yaml") << "project:\n  env: prod\n";
  // This store is given a folder and loads config.yaml from it, so it knows where its
  // configuration lies. LoadText above leaves no such place.
  framework::config::Store from_file({dir});
  ASSERT_TRUE(from_file.Load());
  // No key file is named in this configuration, so the path is the loaded file's folder plus
  // credential.key.
  EXPECT_EQ(settings::DaoOptionsFrom(from_file).key_file, dir / "credential.key");
  std::filesystem::remove_all(dir);
}

}  // namespace
