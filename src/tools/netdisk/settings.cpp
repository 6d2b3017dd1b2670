/*
 * Lays configuration values over the defaults in Settings. Each reader takes the member as an
 * output parameter and leaves it untouched when its key is not set, so the defaults live only in
 * the struct.
 */
#include "tools/netdisk/settings.h"

#include "framework/config/config.h"

namespace tools::netdisk {

namespace {

void ReadString(const framework::config::Store& store, std::string_view key, std::string& out) {
  if (store.IsSet(key)) out = store.GetString(key);
}

void ReadDuration(const framework::config::Store& store, std::string_view key, std::chrono::milliseconds& out) {
  if (!store.IsSet(key)) return;
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(store.GetDuration(key));
  // Zero and negative limits are ignored, as is anything under one millisecond, which the cast
  // truncates to 0.
  if (d.count() > 0) out = d;
}

}  // namespace

Settings SettingsFromConfig(const framework::config::Store& store) {
  Settings s;
  ReadString(store, "netdisk.oauthHost", s.oauth_host);
  ReadString(store, "netdisk.apiHost", s.api_host);
  ReadString(store, "netdisk.uploadHost", s.upload_host);
  ReadString(store, "netdisk.userAgent", s.user_agent);
  ReadString(store, "netdisk.caFile", s.ca_file);
  ReadDuration(store, "netdisk.timeout", s.timeout);
  ReadDuration(store, "netdisk.uploadTimeout", s.upload_timeout);
  return s;
}

// Read without an IsSet test, because AppKeys has no defaults to preserve.
AppKeys AppKeysFromConfig(const framework::config::Store& store) {
  return {store.GetString("netdisk.appKey"), store.GetString("netdisk.secretKey"), store.GetString("netdisk.signKey")};
}

}  // namespace tools::netdisk
