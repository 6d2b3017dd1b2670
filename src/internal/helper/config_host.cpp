// The rewrite of the three address keys of the server's own configuration
// file after the host's address changed.
#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <mutex>

#include "framework/tools/atomic_file.h"
#include "framework/tools/split.h"
#include "framework/utils/log/log.h"
#include "internal/helper/helper.h"
#include "internal/network/common.h"
#include "tools/yaml_item.h"

namespace internal::helper {

using framework::errors::Errorf;
using framework::errors::Fail;
namespace log = framework::log;

namespace {

// One rewrite at a time in the whole process, from the read to the write, so
// two network changes cannot interleave and lose one's keys.
std::mutex& ConfigFileMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Four decimal numbers 0-255 joined by dots, nothing else: the value ends up
// inside addresses ("https://<host>/api2").
bool IsDottedQuad(std::string_view text) {
  auto parts = framework::tools::Split(text, ".");
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (ec != std::errc() || end != p.data() + p.size() || value > 255) return false;
  }
  return true;
}

}  // namespace

Status RecordHelper::UpdateConfigHost(const tools::request::Context&, const std::string& host) const {
  if (!IsDottedQuad(host)) return Fail(Errorf("invalid host address: \"{}\" is not an IPv4 address", host));
  const std::pair<std::string_view, std::string> items[] = {
      {"project.frontend", fmt::format("https://{}/layout/device/recordList", host)},
      {"project.backend", fmt::format("https://{}/api2", host)},
      {"ftp_server.host", host},
  };

  std::lock_guard lock(ConfigFileMutex());
  std::error_code ec;
  const auto& path =
      std::filesystem::exists(records_.config_file, ec) ? records_.config_file : records_.fallback_config_file;
  auto text = network::ReadFile(path);
  if (!text) {
    log::plain::Errorf("read config file error: {}", text.error());
    return Fail(text.error());
  }
  std::string content = std::move(*text);
  for (const auto& [key, value] : items) {
    auto next = tools::ReplaceYamlItem(content, key, value);
    if (!next) return Fail(Errorf("replace yaml item: {} error: {}", key, next.error()));
    content = std::move(*next);
  }
  // Keeps an existing file's mode and owner: it holds the stores' passwords.
  if (auto st = framework::tools::WriteFileAtomic(path, content, 0644); !st) {
    log::plain::Errorf("write config file error: {}", st.error());
    return Fail(st.error());
  }
  return {};
}

}  // namespace internal::helper
