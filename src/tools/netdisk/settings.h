#pragma once
// Where the drive is reached and how: settings of the client, read from the
// "netdisk" keys of the configuration.
#include <chrono>
#include <string>

namespace framework::config {
class Store;
}

namespace tools::netdisk {

struct Settings {
  std::string oauth_host = "https://openapi.baidu.com";  // OAuth grants
  std::string api_host = "https://pan.baidu.com";        // file API
  std::string upload_host = "https://d.pcs.baidu.com";   // part uploads
  // The drive requires this User-Agent on precreate, filemetas and share.
  std::string user_agent = "pan.baidu.com";
  // CA bundle that servers are verified against; empty: the system's store.
  std::string ca_file;
  // Every exchange but a part upload.
  std::chrono::milliseconds timeout{std::chrono::seconds(5)};
  // One 4 MiB part: 5 s would fail every part below about 7 Mbit/s.
  std::chrono::milliseconds upload_timeout{std::chrono::seconds(120)};
};

// The application's keys, which the system holds no built-in value for.
struct AppKeys {
  std::string app_key;
  std::string secret_key;
  std::string sign_key;
};

// Keys: netdisk.appKey, netdisk.secretKey, netdisk.signKey, netdisk.oauthHost,
// netdisk.apiHost, netdisk.uploadHost, netdisk.userAgent, netdisk.caFile,
// netdisk.timeout, netdisk.uploadTimeout (durations such as "120s"). Keys
// not set keep the defaults above.
Settings SettingsFromConfig(const framework::config::Store& store);
AppKeys AppKeysFromConfig(const framework::config::Store& store);

}  // namespace tools::netdisk
