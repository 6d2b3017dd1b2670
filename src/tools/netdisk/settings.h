#pragma once
// Where the drive is reached and how: settings of the client (the entry
// fills them from the configuration; empty texts keep the defaults below).
#include <chrono>
#include <string>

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

}  // namespace tools::netdisk
