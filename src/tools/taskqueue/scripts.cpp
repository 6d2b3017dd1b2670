#include "tools/taskqueue/scripts.h"

#include <openssl/sha.h>

#include "framework/tools/encoding.h"

namespace tools::taskqueue {

using framework::errors::Fail;
using framework::errors::Result;
using tools::db::RedisReply;

namespace {

// The time every worker agrees on: the Redis server's clock, in Unix
// milliseconds. Local clocks may differ or be stepped; a lease deadline or
// due time taken from one would be wrong for the others.
#define TQ_NOW                                                           \
  "local function now_ms()\n"                                            \
  "  local t = redis.call('TIME')\n"                                     \
  "  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)\n" \
  "end\n"

// Removes archived tasks older than the cut-off and the oldest beyond the
// count, hashes included. Needs arch, prefix, cutoff, maxcount in scope.
#define TQ_TRIM_ARCHIVE                                                                \
  "local old = redis.call('ZRANGEBYSCORE', arch, '-inf', '(' .. cutoff)\n"             \
  "for _, x in ipairs(old) do redis.call('DEL', prefix .. x) end\n"                    \
  "if #old > 0 then redis.call('ZREMRANGEBYSCORE', arch, '-inf', '(' .. cutoff) end\n" \
  "local extra = redis.call('ZCARD', arch) - maxcount\n"                               \
  "if extra > 0 then\n"                                                                \
  "  local ids = redis.call('ZRANGE', arch, 0, extra - 1)\n"                           \
  "  for _, x in ipairs(ids) do redis.call('DEL', prefix .. x) end\n"                  \
  "  redis.call('ZREMRANGEBYRANK', arch, 0, extra - 1)\n"                              \
  "end\n"

constexpr std::string_view kEnqueue = TQ_NOW R"lua(
if redis.call('EXISTS', KEYS[1]) == 1 then return 0 end
local now = now_ms()
local delay = tonumber(ARGV[7])
redis.call('HSET', KEYS[1], 'type', ARGV[2], 'payload', ARGV[3], 'queue', ARGV[4], 'group', ARGV[5],
  'max_retry', ARGV[6], 'retried', '0', 'enqueued_at', now)
if delay <= 0 then
  redis.call('HSET', KEYS[1], 'state', 'pending')
  redis.call('RPUSH', KEYS[2], ARGV[1])
  redis.call('LPUSH', KEYS[4], '1')
  redis.call('LTRIM', KEYS[4], 0, tonumber(ARGV[8]) - 1)
else
  redis.call('HSET', KEYS[1], 'state', 'scheduled')
  redis.call('ZADD', KEYS[3], now + delay, ARGV[1])
end
return 1
)lua";

// Takes the first pending task of the queues from KEYS[first] on (pending,
// active pairs) under a new lease; ids whose hash is gone (trimmed, deleted
// by hand) are skipped. ARGV[1..3]: task key prefix, lease in ms, owner.
#define TQ_TAKE                                                                                          \
  "local deadline = now_ms() + tonumber(ARGV[2])\n"                                                      \
  "for i = first, #KEYS, 2 do\n"                                                                         \
  "  while true do\n"                                                                                    \
  "    local id = redis.call('LPOP', KEYS[i])\n"                                                         \
  "    if not id then break end\n"                                                                       \
  "    local tk = ARGV[1] .. id\n"                                                                       \
  "    local f = redis.call('HMGET', tk, 'type', 'payload', 'queue', 'group', 'max_retry', 'retried')\n" \
  "    if f[1] then\n"                                                                                   \
  "      redis.call('ZADD', KEYS[i + 1], deadline, id)\n"                                                \
  "      redis.call('HSET', tk, 'state', 'active', 'lease', ARGV[3])\n"                                  \
  "      return {done, id, f[1], f[2], f[3], f[4], f[5], f[6]}\n"                                        \
  "    end\n"                                                                                            \
  "  end\n"                                                                                              \
  "end\n"                                                                                                \
  "return {done}\n"

constexpr std::string_view kDequeue = TQ_NOW "local first, done = 1, 0\n" TQ_TAKE;

// The completion of one task and the taking of the next in one step: a busy
// worker needs one round trip per task instead of two.
constexpr std::string_view kDoneAndTake = TQ_NOW
    "local first, done = 3, 0\n"
    "if redis.call('HGET', KEYS[1], 'lease') == ARGV[5] then\n"
    "  redis.call('ZREM', KEYS[2], ARGV[4])\n"
    "  redis.call('DEL', KEYS[1])\n"
    "  done = 1\n"
    "end\n" TQ_TAKE;

#undef TQ_TAKE

constexpr std::string_view kExtend = TQ_NOW R"lua(
local n = 0
local deadline = now_ms() + tonumber(ARGV[1])
for i = 1, #KEYS do
  local id = ARGV[1 + 2 * i]
  if redis.call('HGET', ARGV[2] .. id, 'lease') == ARGV[2 + 2 * i] then
    redis.call('ZADD', KEYS[i], 'XX', deadline, id)
    n = n + 1
  end
end
return n
)lua";

constexpr std::string_view kDone = R"lua(
if redis.call('HGET', KEYS[1], 'lease') ~= ARGV[2] then return 0 end
redis.call('ZREM', KEYS[2], ARGV[1])
redis.call('DEL', KEYS[1])
return 1
)lua";

constexpr std::string_view kFail = TQ_NOW
    "if redis.call('HGET', KEYS[1], 'lease') ~= ARGV[2] then return -1 end\n"
    "local now = now_ms()\n"
    "redis.call('ZREM', KEYS[2], ARGV[1])\n"
    "redis.call('HDEL', KEYS[1], 'lease')\n"
    "local retried = redis.call('HINCRBY', KEYS[1], 'retried', 1)\n"
    "local max = tonumber(redis.call('HGET', KEYS[1], 'max_retry')) or 0\n"
    "redis.call('HSET', KEYS[1], 'error', ARGV[3], 'failed_at', now)\n"
    "if retried <= max then\n"
    "  redis.call('HSET', KEYS[1], 'state', 'retry')\n"
    "  redis.call('ZADD', KEYS[3], now + tonumber(ARGV[4]), ARGV[1])\n"
    "  return 1\n"
    "end\n"
    "redis.call('HSET', KEYS[1], 'state', 'archived')\n"
    "redis.call('ZADD', KEYS[4], now, ARGV[1])\n"
    "local arch, prefix, cutoff, maxcount = KEYS[4], ARGV[7], now - tonumber(ARGV[6]), "
    "tonumber(ARGV[5])\n" TQ_TRIM_ARCHIVE "return 2\n";

constexpr std::string_view kRequeue = R"lua(
if redis.call('HGET', KEYS[1], 'lease') ~= ARGV[2] then return 0 end
redis.call('ZREM', KEYS[2], ARGV[1])
redis.call('HDEL', KEYS[1], 'lease')
redis.call('HSET', KEYS[1], 'state', 'pending')
redis.call('LPUSH', KEYS[3], ARGV[1])
redis.call('LPUSH', KEYS[4], '1')
redis.call('LTRIM', KEYS[4], 0, tonumber(ARGV[3]) - 1)
return 1
)lua";

// Due scheduled and retry tasks go to pending; a lease that ran out is a
// failed attempt of a worker that died or lost Redis for too long.
constexpr std::string_view kForward = TQ_NOW
    "local prefix, limit = ARGV[1], tonumber(ARGV[2])\n"
    "local now = now_ms()\n"
    "local moved, archived = 0, 0\n"
    "for _, z in ipairs({KEYS[1], KEYS[2]}) do\n"
    "  local ids = redis.call('ZRANGEBYSCORE', z, '-inf', now, 'LIMIT', 0, limit)\n"
    "  for _, id in ipairs(ids) do\n"
    "    redis.call('ZREM', z, id)\n"
    "    if redis.call('EXISTS', prefix .. id) == 1 then\n"
    "      redis.call('HSET', prefix .. id, 'state', 'pending')\n"
    "      redis.call('RPUSH', KEYS[3], id)\n"
    "      moved = moved + 1\n"
    "    end\n"
    "  end\n"
    "end\n"
    "local expired = redis.call('ZRANGEBYSCORE', KEYS[5], '-inf', now, 'LIMIT', 0, limit)\n"
    "for _, id in ipairs(expired) do\n"
    "  redis.call('ZREM', KEYS[5], id)\n"
    "  local tk = prefix .. id\n"
    "  if redis.call('EXISTS', tk) == 1 then\n"
    "    redis.call('HDEL', tk, 'lease')\n"
    "    local retried = redis.call('HINCRBY', tk, 'retried', 1)\n"
    "    local max = tonumber(redis.call('HGET', tk, 'max_retry')) or 0\n"
    "    redis.call('HSET', tk, 'error', ARGV[4], 'failed_at', now)\n"
    "    if retried <= max then\n"
    "      redis.call('HSET', tk, 'state', 'pending')\n"
    "      redis.call('RPUSH', KEYS[3], id)\n"
    "      moved = moved + 1\n"
    "    else\n"
    "      redis.call('HSET', tk, 'state', 'archived')\n"
    "      redis.call('ZADD', KEYS[6], now, id)\n"
    "      archived = archived + 1\n"
    "    end\n"
    "  end\n"
    "end\n"
    "if moved > 0 then\n"
    "  local cap = tonumber(ARGV[3])\n"
    "  for i = 1, math.min(moved, cap) do redis.call('LPUSH', KEYS[4], '1') end\n"
    "  redis.call('LTRIM', KEYS[4], 0, cap - 1)\n"
    "end\n"
    "if archived > 0 then\n"
    "  local arch, cutoff, maxcount = KEYS[6], now - tonumber(ARGV[6]), tonumber(ARGV[5])\n" TQ_TRIM_ARCHIVE
    "end\n"
    "return {moved, #expired}\n";

#undef TQ_TRIM_ARCHIVE
#undef TQ_NOW

std::string Sha1Hex(std::string_view text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return framework::tools::HexEncode(digest);
}

Script Make(std::string_view source) { return Script{source, Sha1Hex(source)}; }

}  // namespace

const Script& EnqueueScript() {
  static const Script s = Make(kEnqueue);
  return s;
}
const Script& DequeueScript() {
  static const Script s = Make(kDequeue);
  return s;
}
const Script& DoneAndTakeScript() {
  static const Script s = Make(kDoneAndTake);
  return s;
}
const Script& ExtendScript() {
  static const Script s = Make(kExtend);
  return s;
}
const Script& DoneScript() {
  static const Script s = Make(kDone);
  return s;
}
const Script& FailScript() {
  static const Script s = Make(kFail);
  return s;
}
const Script& RequeueScript() {
  static const Script s = Make(kRequeue);
  return s;
}
const Script& ForwardScript() {
  static const Script s = Make(kForward);
  return s;
}

Result<RedisReply> RunScript(tools::db::RedisClient& redis, const Script& script, const std::vector<std::string>& keys,
                             const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(3 + keys.size() + args.size());
  argv.emplace_back("EVALSHA");
  argv.push_back(script.sha);
  argv.push_back(std::to_string(keys.size()));
  argv.insert(argv.end(), keys.begin(), keys.end());
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = redis.Do(argv);
  if (r || !r.error().Text().starts_with("NOSCRIPT")) return r;
  // The server lost its script cache (restart, SCRIPT FLUSH): send the text.
  argv[0] = "EVAL";
  argv[1] = std::string(script.source);
  return redis.Do(argv);
}

}  // namespace tools::taskqueue
