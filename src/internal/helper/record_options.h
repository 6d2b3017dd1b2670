#pragma once
// What the recordings half takes from outside the process besides the
// stores and the cloud drive; the defaults are today's with no settings.
#include <filesystem>
#include <functional>
#include <string>

#include "internal/util/ftp_path.h"
#include "tools/system/system_info.h"

namespace internal::helper {

struct RecordOptions {
  // UpdateConfigHost rewrites `config_file` when it exists, else `fallback_config_file`.
  std::filesystem::path config_file = "/etc/morvale/config.yaml";
  std::filesystem::path fallback_config_file = "/etc/morvale/stelvo/config.yaml";
  // The FTP root and the prefix the browser requests its files under
  // ("ftp.path", "ftp.requestPath").
  util::FTPPath ftp{"", ""};
  // The server's own address that uploaded logos are answered under
  // ("project.backend"). Asked at each upload: a host change rewrites it in
  // the file the configuration watch re-reads. Empty: "".
  std::function<std::string()> backend;
  // Where the host facts of SystemInfo come from.
  tools::system::HostSources host;
};

}  // namespace internal::helper
