/*
 * Reads the Redis settings and splits an address into host and port. NewRedisConfig takes the
 * address over unchecked; a malformed one is reported only when SplitHostPort runs, as the client
 * is made.
 */
#include "tools/db/redis_config.h"

#include <charconv>

namespace tools::db {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

Result<RedisConfig> NewRedisConfig(const framework::config::Section& s) {
  RedisConfig c;
  c.address = s.String("address");
  c.password = s.String("password");
  // An absent "db" keeps the default of RedisConfig; one that is present but not a number is an
  // error.
  if (s.Has("db")) {
    auto db = s.Int("db");
    if (!db) return Fail(Error::WithPrefix("db: ", db.error()));
    c.db = *db;
  }
  return c;
}

Status SplitHostPort(const std::string& address, std::string& host, int& port) {
  std::string port_text;
  if (address.starts_with("[")) {
    auto close = address.find(']');
    if (close == std::string::npos) return Fail("address " + address + ": missing ']'");
    host = address.substr(1, close - 1);
    if (close + 1 < address.size()) {
      if (address[close + 1] != ':') return Fail("address " + address + ": bad port");
      port_text = address.substr(close + 2);
    }
  } else {
    // The last colon starts the port: "cache:6380" gives "cache" and 6380, and ":6380" gives the
    // local host. An IPv6 address therefore needs the brackets handled above.
    auto colon = address.rfind(':');
    host = address.substr(0, colon);
    if (colon != std::string::npos) port_text = address.substr(colon + 1);
  }
  if (host.empty()) host = "127.0.0.1";
  port = 6379;
  if (!port_text.empty()) {
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The end pointer is checked because from_chars stops quietly at the first non-digit: "6379x"
    // would otherwise pass as 6379.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || port <= 0 || port > 65535) {
      return Fail("address " + address + ": bad port");
    }
  }
  return {};
}

}  // namespace tools::db
