/*
 * Runs Redis commands over a pool of connections. The single-command helpers build an argument
 * vector and go through Do into Run, which borrows a connection from Lease, sends the command and
 * decides whether a second try is allowed; Transaction borrows its own connection and sends its
 * commands as one pipeline. A connection that broke is discarded, not handed to the next caller.
 * Get and Transaction turn a missing result into an error with identity kRedisNil, while Do
 * returns a nil reply as it is.
 */
#include "tools/db/redis_client.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "framework/tools/strings.h"
#include "framework/utils/log/log.h"

namespace tools::db {

namespace log = framework::log;
using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {

// Reads, and writes whose repetition leaves the same state (a second SET of
// the same value, a second DEL). Conditional and counting forms are not here.
constexpr std::array<std::string_view, 44> kRetryable = {
    "GET",      "MGET",     "EXISTS",    "TTL",     "PTTL",   "TYPE",          "KEYS",   "SCAN",   "STRLEN",
    "HGET",     "HGETALL",  "HMGET",     "HEXISTS", "HKEYS",  "HVALS",         "HLEN",   "LRANGE", "LLEN",
    "LINDEX",   "SMEMBERS", "SISMEMBER", "SCARD",   "ZRANGE", "ZRANGEBYSCORE", "ZSCORE", "ZCARD",  "ZCOUNT",
    "PING",     "ECHO",     "DBSIZE",    "SETEX",   "PSETEX", "DEL",           "UNLINK", "EXPIRE", "PEXPIRE",
    "EXPIREAT", "PERSIST",  "HSET",      "HMSET",   "HDEL",   "SADD",          "SREM",   "ZREM",
};

}  // namespace

// The command is upper-cased first, so "get" matches too. SET is not in the table because its
// options decide; Run handles it.
bool RedisRetryable(std::string_view command) {
  std::string c = framework::tools::ToUpper(command);
  return std::find(kRetryable.begin(), kRetryable.end(), c) != kRetryable.end();
}

RedisClient::RedisClient(RedisEndpoint endpoint, const RedisOptions& options) : endpoint_(std::move(endpoint)) {
  // The timeouts must be set before the pool is made: its factory captures a copy of endpoint_, so
  // a later change to the member would not reach new connections.
  endpoint_.connect_timeout = options.connect_timeout;
  endpoint_.command_timeout = options.command_timeout;
  pool_ =
      ConnPool::Make([ep = endpoint_] { return RedisConnection::Open(ep); }, options.pool_size, options.acquire_wait);
}

RedisClient::~RedisClient() { Close(); }

void RedisClient::Close() { pool_->Close(); }

Result<RedisClient::ConnPool::Lease> RedisClient::Lease() {
  // Connections the server closed while they sat idle are dropped unused.
  for (;;) {
    auto lease = pool_->Acquire();
    if (!lease) return lease;
    if (!(*lease)->PeerClosed()) return lease;
    // Each pass drops one dead connection, so after a server restart the loop works through the
    // stale ones until Acquire yields a live one or fails.
    lease->Discard();
  }
}

Result<RedisReply> RedisClient::Run(const std::vector<std::string>& argv,
                                    std::optional<std::chrono::milliseconds> timeout) {
  if (argv.empty()) return Fail("redis: empty command");
  std::string command = framework::tools::ToUpper(argv[0]);
  bool retryable = RedisRetryable(command);
  if (command == "SET") {
    // A plain SET may be repeated; with NX, XX or GET the second answer differs.
    retryable = true;
    // Options start at index 3, after SET, the key and the value, so a stored value that happens
    // to be "NX" is not taken for an option.
    for (size_t i = 3; i < argv.size(); ++i) {
      std::string opt = framework::tools::ToUpper(argv[i]);
      if (opt == "NX" || opt == "XX" || opt == "GET") retryable = false;
    }
  }
  for (int attempt = 0;; ++attempt) {
    auto lease = Lease();
    if (!lease) return Fail(lease.error());
    // The timeout stays on the connection, so it is restored below before the lease ends;
    // otherwise the next borrower would inherit it.
    if (timeout) (*lease)->SetTimeout(*timeout);
    auto r = (*lease)->Command(argv);
    // When the connection breaks, the server may or may not have run the command. An INCR
    // therefore returns its error at once, while a GET is sent one more time on another lease; a
    // second break returns the error.
    if ((*lease)->Broken()) {
      lease->Discard();
      if (retryable && attempt == 0) continue;
    } else if (timeout) {
      (*lease)->RestoreTimeout();
    }
    return r;
  }
}

Result<RedisReply> RedisClient::Do(const std::vector<std::string>& argv) { return Run(argv, std::nullopt); }

Result<RedisReply> RedisClient::DoBlocking(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  return Run(argv, timeout);
}

Result<std::vector<RedisReply>> RedisClient::Transaction(const std::vector<std::vector<std::string>>& cmds) {
  auto lease = Lease();
  if (!lease) return Fail(lease.error());
  std::vector<std::vector<std::string>> all;
  all.reserve(cmds.size() + 2);
  all.push_back({"MULTI"});
  all.insert(all.end(), cmds.begin(), cmds.end());
  all.push_back({"EXEC"});
  // For n commands there are n + 2 replies: with two, index 0 answers MULTI, 1 and 2 answer the
  // queued commands and 3 is EXEC's array of results.
  auto replies = (*lease)->Pipeline(all);
  if (!replies) {
    // There is no second try here, because EXEC may already have taken effect before the
    // connection failed.
    lease->Discard();
    return Fail(replies.error());
  }
  const RedisReply& exec = replies->back();
  if (exec.type == RedisReply::Type::Error) return Fail(exec.str);
  // The bound leaves out the last reply, EXEC's own, which was checked above.
  for (size_t i = 0; i + 1 < replies->size(); ++i) {
    if ((*replies)[i].type == RedisReply::Type::Error) return Fail((*replies)[i].str);
  }
  // EXEC answers with an array when the transaction ran; a nil means that none of its commands
  // were carried out.
  if (exec.type != RedisReply::Type::Array) return Fail(Error(std::string(kRedisNil), std::string(kRedisNil)));
  // A command that fails at run time (say a wrong type) is an error element
  // of EXEC's answer; the others did run, but the transaction did not succeed.
  for (const auto& element : exec.elements) {
    if (element.type == RedisReply::Type::Error) return Fail(element.str);
  }
  return exec.elements;
}

Result<std::string> RedisClient::Ping() {
  auto r = Do({"PING"});
  if (!r) return Fail(r.error());
  return r->str;
}

Result<std::string> RedisClient::Get(std::string_view key) {
  auto r = Do({"GET", std::string(key)});
  if (!r) return Fail(r.error());
  // Only a nil reply counts as missing; a key that holds an empty string succeeds with "".
  if (r->type == RedisReply::Type::Nil) return Fail(Error(std::string(kRedisNil), std::string(kRedisNil)));
  return std::move(r->str);
}

Status RedisClient::Set(std::string_view key, std::string_view value, std::chrono::milliseconds ttl) {
  std::vector<std::string> argv{"SET", std::string(key), std::string(value)};
  // PX takes milliseconds, so two hours are sent as 7200000. A zero or negative ttl sends a plain
  // SET, which also clears an expiry the key had before.
  if (ttl.count() > 0) {
    argv.emplace_back("PX");
    argv.push_back(std::to_string(ttl.count()));
  }
  auto r = Do(argv);
  if (!r) return Fail(r.error());
  return {};
}

Result<long long> RedisClient::Del(const std::vector<std::string>& keys) {
  std::vector<std::string> argv{"DEL"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  auto r = Do(argv);
  if (!r) return Fail(r.error());
  return r->integer;
}

Result<bool> RedisClient::Exists(std::string_view key) {
  auto r = Do({"EXISTS", std::string(key)});
  if (!r) return Fail(r.error());
  return r->integer > 0;
}

// False means that no expiry was set, as when the key does not exist. Redis deletes the key at
// once when the ttl is zero or negative.
Result<bool> RedisClient::Expire(std::string_view key, std::chrono::seconds ttl) {
  auto r = Do({"EXPIRE", std::string(key), std::to_string(ttl.count())});
  if (!r) return Fail(r.error());
  return r->integer == 1;
}

// Redis counts a missing key from 0, so the first call returns 1. After a lost connection the
// error leaves open whether the count went up.
Result<long long> RedisClient::Incr(std::string_view key) {
  auto r = Do({"INCR", std::string(key)});
  if (!r) return Fail(r.error());
  return r->integer;
}

Result<std::shared_ptr<RedisClient>> NewRedisClient(const RedisConfig& cfg, const RedisOptions& options) {
  RedisEndpoint ep;
  if (auto st = SplitHostPort(cfg.address, ep.host, ep.port); !st) {
    log::Errorf("{}", st.error());
    return Fail(st.error());
  }
  ep.password = cfg.password;
  ep.db = cfg.db;
  auto client = std::make_shared<RedisClient>(ep, options);
  // The constructor reports no connection error, so this PING is what shows whether the server can
  // be reached and accepts the settings.
  auto pong = client->Ping();
  if (!pong) {
    log::Errorf("{}", pong.error());
    return Fail(pong.error());
  }
  log::Infof("{}", *pong);
  if (auto again = client->Ping(); !again) return Fail(Error::WithPrefix("ping redis error: ", again.error()));
  return client;
}

}  // namespace tools::db
