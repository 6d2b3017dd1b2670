-- KEYS: task, active, retry, archived. ARGV: id, owner, error, back-off in
-- ms, archive max count, archive max age in ms, task key prefix.
-- Replies 'outcome': 'retry', 'archived', or 'stale' when the lease was no
-- longer ours.
if redis.call('HGET', KEYS[1], 'lease') ~= ARGV[2] then return {'outcome', 'stale'} end
local now = now_ms()
redis.call('ZREM', KEYS[2], ARGV[1])
redis.call('HDEL', KEYS[1], 'lease')
local retried = redis.call('HINCRBY', KEYS[1], 'retried', 1)
local max = tonumber(redis.call('HGET', KEYS[1], 'max_retry')) or 0
redis.call('HSET', KEYS[1], 'error', ARGV[3], 'failed_at', now)
if retried <= max then
  redis.call('HSET', KEYS[1], 'state', 'retry')
  redis.call('ZADD', KEYS[3], now + tonumber(ARGV[4]), ARGV[1])
  return {'outcome', 'retry'}
end
redis.call('HSET', KEYS[1], 'state', 'archived')
redis.call('ZADD', KEYS[4], now, ARGV[1])
trim_archive(KEYS[4], ARGV[7], now - tonumber(ARGV[6]), tonumber(ARGV[5]))
return {'outcome', 'archived'}
