#include "api/http_settings.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace api {

namespace {

void Read(const framework::config::Store& config, std::string_view key, std::size_t& into) {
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
  if (auto d = std::chrono::ceil<std::chrono::seconds>(config.GetDuration("http.headerTimeout")); d.count() > 0)
    options.head_timeout = d;
  return options;
}

}  // namespace api
