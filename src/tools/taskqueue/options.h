#pragma once
// Where the queue keeps its data: the Redis server and the key prefix.
#include <cstdint>
#include <string>

#include "framework/utils/errors/errors.h"
#include "tools/db/redis_connection.h"

namespace tools::taskqueue {

inline constexpr std::string_view kDefaultPrefix = "taskqueue:";

struct Options {
  tools::db::RedisEndpoint endpoint;
  std::string prefix{kDefaultPrefix};  // every key starts with it
};

// The endpoint from the three Redis settings ("host:port", password, db).
framework::errors::Result<tools::db::RedisEndpoint> NewEndpoint(const std::string& address, const std::string& password,
                                                                std::int64_t db);

// 128 random bits as 32 lowercase hex digits.
std::string NewTaskId();

}  // namespace tools::taskqueue
