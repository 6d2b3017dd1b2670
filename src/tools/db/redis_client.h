#pragma once
// The Redis client of the program: a pool of connections (each used by one
// thread at a time), argument-vector commands, reconnect after a server
// restart. A command is repeated on a new connection only when repeating it
// cannot change the outcome (reads and plain overwrites); INCR, EVAL, EXEC
// and the like are never repeated.
//
//   auto redis = tools::db::NewRedisClient(cfg);   // cfg: the decoded "redis" section
//   auto v = (*redis)->Get("token:abc");
//   if (!v && v.error().Is(tools::db::kRedisNil)) { /* missing */ }
//   (*redis)->Set("token:abc", json, std::chrono::hours(2));
//   auto r = (*redis)->Do({"HSET", "status", "dev1", "1"});
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/tools/pool.h"
#include "framework/utils/errors/errors.h"
#include "tools/db/redis_config.h"
#include "tools/db/redis_connection.h"
#include "tools/db/redis_reply.h"

namespace tools::db {

struct RedisOptions {
  size_t pool_size = 32;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds command_timeout{3000};
  std::chrono::milliseconds acquire_wait{5000};
};

class RedisClient {
 public:
  RedisClient(RedisEndpoint endpoint, const RedisOptions& options);
  ~RedisClient();

  // Any command; a Redis error reply is an error with the server's text.
  framework::errors::Result<RedisReply> Do(const std::vector<std::string>& argv);
  // A blocking command (BRPOP ...) whose reply may take up to `timeout`.
  framework::errors::Result<RedisReply> DoBlocking(const std::vector<std::string>& argv,
                                                   std::chrono::milliseconds timeout);
  // MULTI, the commands, EXEC on one connection; EXEC's replies.
  framework::errors::Result<std::vector<RedisReply>> Transaction(const std::vector<std::vector<std::string>>& cmds);

  framework::errors::Result<std::string> Ping();
  // kRedisNil when the key does not exist.
  framework::errors::Result<std::string> Get(std::string_view key);
  // ttl zero: no expiry.
  framework::errors::Status Set(std::string_view key, std::string_view value,
                                std::chrono::milliseconds ttl = std::chrono::milliseconds::zero());
  framework::errors::Result<long long> Del(const std::vector<std::string>& keys);
  framework::errors::Result<bool> Exists(std::string_view key);
  framework::errors::Result<bool> Expire(std::string_view key, std::chrono::seconds ttl);
  framework::errors::Result<long long> Incr(std::string_view key);

  void Close();

  using ConnPool = framework::tools::Pool<RedisConnection>;
  // How the connection pool is used right now.
  ConnPool::Usage PoolUse() const { return pool_->Use(); }

 private:
  framework::errors::Result<ConnPool::Lease> Lease();
  framework::errors::Result<RedisReply> Run(const std::vector<std::string>& argv,
                                            std::optional<std::chrono::milliseconds> timeout);

  RedisEndpoint endpoint_;
  std::shared_ptr<ConnPool> pool_;
};

// True for commands that may be sent again after a lost connection.
bool RedisRetryable(std::string_view command);

// Connects to the server the decoded settings name and PINGs twice (see
// redis_client.cpp).
framework::errors::Result<std::shared_ptr<RedisClient>> NewRedisClient(const RedisConfig& cfg,
                                                                       const RedisOptions& options = {});

}  // namespace tools::db
