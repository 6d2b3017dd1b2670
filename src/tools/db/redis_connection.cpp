/*
 * Runs commands on one Redis server through hiredis's blocking calls and turns the answers into
 * RedisReply values. Open dials, sets the command time-out, then authenticates and selects the
 * database through the same Command that callers use, so a connection is handed out only once
 * these steps have succeeded. Command and Pipeline pass arguments with explicit lengths and copy
 * each reply before hiredis's memory is freed. A failure of the connection goes through
 * ContextError, which sets broken_; from then on both refuse to send.
 */
#include "tools/db/redis_connection.h"

#include <fmt/format.h>
#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <cerrno>

namespace tools::db {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {

// tv_usec must stay below one million, so whole seconds are split off: 1500 ms becomes 1 s and
// 500000 us.
timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Makes a deep copy, recursing into arrays, so the result stays valid after r is freed. Reply
// types without a case of their own become Nil, like a real nil.
RedisReply Convert(const redisReply* r) {
  RedisReply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.type = RedisReply::Type::String;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = RedisReply::Type::Status;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = RedisReply::Type::Error;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = RedisReply::Type::Integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::Array;
      out.elements.reserve(r->elements);
      for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
      break;
    default:
      out.type = RedisReply::Type::Nil;
      break;
  }
  return out;
}

struct ReplyFree {
  void operator()(void* r) const {
    if (r) freeReplyObject(r);
  }
};
using ReplyPtr = std::unique_ptr<void, ReplyFree>;

}  // namespace

RedisConnection::~RedisConnection() {
  if (ctx_) redisFree(ctx_);
}

// Nothing resets broken_, so the caller has to open a new connection. Later calls on a broken one
// come here again and report the text still held in errstr.
Error RedisConnection::ContextError() {
  broken_ = true;
  std::string text = ctx_ && ctx_->errstr[0] ? ctx_->errstr : "connection lost";
  return Error(fmt::format("redis {}:{}: {}", endpoint_.host, endpoint_.port, text), std::string(kRedisConnection));
}

Result<std::unique_ptr<RedisConnection>> RedisConnection::Open(const RedisEndpoint& endpoint) {
  redisContext* ctx =
      redisConnectWithTimeout(endpoint.host.c_str(), endpoint.port, ToTimeval(endpoint.connect_timeout));
  if (ctx == nullptr) return Fail(Error("redis: cannot allocate a connection", std::string(kRedisConnection)));
  if (ctx->err) {
    // The message is built before redisFree because errstr lives inside the context.
    Error e(fmt::format("dial tcp {}:{}: {}", endpoint.host, endpoint.port, ctx->errstr),
            std::string(kRedisConnection));
    redisFree(ctx);
    return Fail(e);
  }
  // Set before AUTH and SELECT so that waiting for their answers is limited too.
  redisSetTimeout(ctx, ToTimeval(endpoint.command_timeout));
  // From here conn owns ctx, and each early return below frees it through the destructor.
  std::unique_ptr<RedisConnection> conn(new RedisConnection(ctx, endpoint));
  // AUTH goes first because a server that requires a password refuses SELECT until then. Database
  // 0 needs no SELECT, as a new connection starts there.
  if (!endpoint.password.empty()) {
    if (auto r = conn->Command({"AUTH", endpoint.password}); !r) return Fail(r.error());
  }
  if (endpoint.db != 0) {
    if (auto r = conn->Command({"SELECT", std::to_string(endpoint.db)}); !r) return Fail(r.error());
  }
  return conn;
}

Result<RedisReply> RedisConnection::Command(const std::vector<std::string>& argv) {
  if (broken_) return Fail(ContextError());
  // The pointers borrow from argv, which outlives the blocking call.
  std::vector<const char*> args;
  std::vector<size_t> lens;
  args.reserve(argv.size());
  lens.reserve(argv.size());
  for (const auto& a : argv) {
    args.push_back(a.data());
    lens.push_back(a.size());
  }
  ReplyPtr reply(redisCommandArgv(ctx_, static_cast<int>(args.size()), args.data(), lens.data()));
  // No reply means the connection failed. An error reply below is a normal answer, so it leaves
  // broken_ alone and the connection usable.
  if (!reply) return Fail(ContextError());
  RedisReply out = Convert(static_cast<redisReply*>(reply.get()));
  if (out.type == RedisReply::Type::Error) return Fail(out.str);
  return out;
}

Result<std::vector<RedisReply>> RedisConnection::Pipeline(const std::vector<std::vector<std::string>>& cmds) {
  if (broken_) return Fail(ContextError());
  for (const auto& argv : cmds) {
    std::vector<const char*> args;
    std::vector<size_t> lens;
    for (const auto& a : argv) {
      args.push_back(a.data());
      lens.push_back(a.size());
    }
    // This only formats the command into hiredis's output buffer, so args and lens may end with
    // the iteration. The first redisGetReply sends the buffer.
    if (redisAppendCommandArgv(ctx_, static_cast<int>(args.size()), args.data(), lens.data()) != REDIS_OK) {
      return Fail(ContextError());
    }
  }
  std::vector<RedisReply> out;
  out.reserve(cmds.size());
  for (size_t i = 0; i < cmds.size(); ++i) {
    void* raw = nullptr;
    // Replies come in command order, so out[i] answers cmds[i]. A failure midway drops the replies
    // gathered so far.
    if (redisGetReply(ctx_, &raw) != REDIS_OK) return Fail(ContextError());
    ReplyPtr reply(raw);
    out.push_back(Convert(static_cast<redisReply*>(raw)));
  }
  return out;
}

void RedisConnection::SetTimeout(std::chrono::milliseconds timeout) { redisSetTimeout(ctx_, ToTimeval(timeout)); }
void RedisConnection::RestoreTimeout() { redisSetTimeout(ctx_, ToTimeval(endpoint_.command_timeout)); }

bool RedisConnection::PeerClosed() const {
  if (broken_ || ctx_ == nullptr || ctx_->fd < 0) return true;
  char byte;
  // MSG_PEEK leaves a waiting byte in the stream, and MSG_DONTWAIT keeps this one call from
  // blocking on a blocking socket.
  ssize_t n = ::recv(ctx_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // 0: the server shut the socket; data: bytes nobody asked for, so the
  // reply stream is out of step. Either way the connection is not reused.
  if (n >= 0) return true;
  static_assert(EAGAIN == EWOULDBLOCK, "Linux gives one code for an empty socket");
  // EAGAIN means open and quiet, the one case that answers false.
  return errno != EAGAIN;
}

}  // namespace tools::db
