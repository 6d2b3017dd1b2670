#pragma once
// One connection to Redis (a hiredis context, which is not thread-safe):
// connected with time-outs, authenticated and switched to its database on
// connect; commands are argument vectors, sent binary-safe, never built as
// text from values.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/redis_reply.h"

struct redisContext;

namespace tools::db {

inline constexpr std::string_view kRedisConnection = "redis: connection failed";

struct RedisEndpoint {
  std::string host;
  int port = 6379;
  std::string password;
  std::int64_t db = 0;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds command_timeout{3000};
};

class RedisConnection {
 public:
  static framework::errors::Result<std::unique_ptr<RedisConnection>> Open(const RedisEndpoint& endpoint);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // One command. A Redis error reply is answered as an error; a failure of
  // the connection itself marks it broken (identity kRedisConnection).
  framework::errors::Result<RedisReply> Command(const std::vector<std::string>& argv);
  // Several commands written at once, their replies read in order (error
  // replies stay in the list).
  framework::errors::Result<std::vector<RedisReply>> Pipeline(const std::vector<std::vector<std::string>>& cmds);
  // Time-out of the next reads (blocking commands); Restore puts back the default.
  void SetTimeout(std::chrono::milliseconds timeout);
  void RestoreTimeout();

  // The server closed the socket while we were idle (checked without
  // sending anything).
  bool PeerClosed() const;
  bool Broken() const { return broken_; }

 private:
  RedisConnection(redisContext* ctx, RedisEndpoint endpoint) : ctx_(ctx), endpoint_(std::move(endpoint)) {}
  framework::errors::Error ContextError();

  redisContext* ctx_;
  RedisEndpoint endpoint_;
  bool broken_ = false;
};

}  // namespace tools::db
