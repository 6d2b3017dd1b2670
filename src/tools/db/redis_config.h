#pragma once
// The Redis settings: one configuration section with "address" (host:port),
// "password" (empty: none) and "db" (database index).
#include <cstdint>
#include <string>

#include "framework/config/config.h"
#include "framework/utils/errors/errors.h"

namespace tools::db {

struct RedisConfig {
  std::string address;
  std::string password;
  std::int64_t db = 0;
};

framework::errors::Result<RedisConfig> NewRedisConfig(const framework::config::Section& section);

// "host:port" or "[v6]:port"; an empty host is 127.0.0.1, no port 6379.
framework::errors::Status SplitHostPort(const std::string& address, std::string& host, int& port);

}  // namespace tools::db
