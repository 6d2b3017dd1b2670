-- KEYS: task, pending, scheduled, wake. ARGV: id, type, payload, queue,
-- group, max retry, delay in ms (0 or less: due at once), wake cap.
-- Replies 'stored': 1, or 0 when the id exists.
if redis.call('EXISTS', KEYS[1]) == 1 then return {'stored', 0} end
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
return {'stored', 1}
