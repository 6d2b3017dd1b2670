/*
 * Lays configured HTTP limits over a set of server options taken by value and returns the result.
 * Numbers and durations replace an option only when above zero, so a missing or bad setting keeps
 * the caller's default. Proxy entries are tested one by one and then parsed together.
 */
#include "api/http_settings.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/log/log.h"

namespace api {

namespace {

void Read(const framework::config::Store& config, std::string_view key, std::size_t& into) {
  // The sign is tested before the cast, as a negative number would turn into a huge size_t limit.
  if (std::int64_t v = config.GetInt(key); v > 0) into = static_cast<std::size_t>(v);
}

}  // namespace

framework::server::kit::Options WithHttpSettings(framework::server::kit::Options options,
                                                 const framework::config::Store& config) {
  Read(config, "http.maxConnections", options.max_connections);
  Read(config, "http.maxConnectionsPerAddress", options.max_connections_per_address);
  Read(config, "http.maxHeaderCount", options.max_header_count);
  Read(config, "http.maxHeaderBytes", options.max_head_bytes);
  Read(config, "http.minBodyRate", options.min_body_rate);
  // Rounding up keeps short timeouts alive: 500ms becomes 1s, where truncation would give 0 and
  // the setting would be ignored.
  if (auto d = std::chrono::ceil<std::chrono::seconds>(config.GetDuration("http.headerTimeout")); d.count() > 0)
    options.head_timeout = d;
  if (auto d = std::chrono::ceil<std::chrono::seconds>(config.GetDuration("http.keepAliveTimeout")); d.count() > 0)
    options.keep_alive_timeout = d;
  std::vector<std::string> proxies;
  for (const auto& entry : config.GetStringSlice("http.trustedProxies")) {
    // Parsed alone so that one bad entry is logged and dropped without costing the others.
    if (auto one = framework::server::kit::TrustedProxies::Parse({entry}); one) {
      proxies.push_back(entry);
    } else {
      framework::log::Errorf("http.trustedProxies: {}", one.error().Text());
    }
  }
  if (auto trusted = framework::server::kit::TrustedProxies::Parse(proxies); trusted)
    options.trusted_proxies = std::move(*trusted);
  return options;
}

}  // namespace api
