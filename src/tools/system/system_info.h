#pragma once
// Facts about the host the server runs on, as labelled entries for the
// system-information page, and the usage of the file system holding a path.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>
#include <vector>

#include "framework/tools/command.h"
#include "framework/tools/zone.h"
#include "framework/utils/errors/errors.h"
#include "tools/request/context.h"

namespace tools::system {

using framework::errors::Result;

// One reported fact; the value is a text, a list of texts or a number
// (written as a JSON number).
struct KeyVal {
  std::string key;
  std::variant<std::string, std::vector<std::string>, std::int64_t> value;
  std::string label;
};
void to_json(nlohmann::ordered_json& j, const KeyVal& v);

// Usage of one file system, in the units "df -h" prints (20G, 45%).
struct DiskUsage {
  std::string path;  // mount point
  std::string total;
  std::string free;  // available
  std::string used;
  std::string percent;  // with its percent sign
};
void to_json(nlohmann::ordered_json& j, const DiskUsage& v);

// Where the facts come from; the defaults are the real host.
struct HostSources {
  std::filesystem::path proc = "/proc";
  std::filesystem::path utmp = "/var/run/utmp";
  std::filesystem::path os_release = "/etc/os-release";
  // Runs "timedatectl" and "df"; null: the process-wide runner.
  std::shared_ptr<framework::tools::CommandRunner> runner;
  // The CPU-use sample.
  std::chrono::milliseconds cpu_sample{std::chrono::seconds(1)};
  // The current time; null: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
  // The program's release text, the first fact.
  std::string software_version;
};

// The twelve facts in their fixed order; any failure but the time zone's
// fails the whole call. Takes at least one CPU sample long.
Result<std::vector<KeyVal>> SystemInfo(const request::Context& ctx, const HostSources& sources = {});

// The usage of the file system that holds the path ("df -h <path>").
Result<DiskUsage> DiskInfoTargetPath(const std::string& path,
                                     std::shared_ptr<framework::tools::CommandRunner> runner = nullptr);

// The time as "2006-01-02 15:04:05" in the zone (the process's by default).
std::string FormatTime(std::int64_t seconds_since_1970,
                       const framework::tools::Zone& zone = framework::tools::LocalZone());

}  // namespace tools::system
