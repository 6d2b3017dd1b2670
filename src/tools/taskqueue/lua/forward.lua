-- Due scheduled and retry tasks go to pending; a lease that ran out is a
-- failed attempt of a worker that died or lost Redis for too long.
-- KEYS: scheduled, retry, pending, wake, active, archived. ARGV: task key
-- prefix, batch size, wake cap, lease error, archive max count, archive max
-- age in ms. Replies 'moved' (to pending) and 'expired' (leases).
local prefix, limit = ARGV[1], tonumber(ARGV[2])
local now = now_ms()
local moved, archived = 0, 0
for _, z in ipairs({KEYS[1], KEYS[2]}) do
  local ids = redis.call('ZRANGEBYSCORE', z, '-inf', now, 'LIMIT', 0, limit)
  for _, id in ipairs(ids) do
    redis.call('ZREM', z, id)
    if redis.call('EXISTS', prefix .. id) == 1 then
      redis.call('HSET', prefix .. id, 'state', 'pending')
      redis.call('RPUSH', KEYS[3], id)
      moved = moved + 1
    end
  end
end
local expired = redis.call('ZRANGEBYSCORE', KEYS[5], '-inf', now, 'LIMIT', 0, limit)
for _, id in ipairs(expired) do
  redis.call('ZREM', KEYS[5], id)
  local tk = prefix .. id
  if redis.call('EXISTS', tk) == 1 then
    redis.call('HDEL', tk, 'lease')
    local retried = redis.call('HINCRBY', tk, 'retried', 1)
    local max = tonumber(redis.call('HGET', tk, 'max_retry')) or 0
    redis.call('HSET', tk, 'error', ARGV[4], 'failed_at', now)
    if retried <= max then
      redis.call('HSET', tk, 'state', 'pending')
      redis.call('RPUSH', KEYS[3], id)
      moved = moved + 1
    else
      redis.call('HSET', tk, 'state', 'archived')
      redis.call('ZADD', KEYS[6], now, id)
      archived = archived + 1
    end
  end
end
if moved > 0 then
  local cap = tonumber(ARGV[3])
  for i = 1, math.min(moved, cap) do redis.call('LPUSH', KEYS[4], '1') end
  redis.call('LTRIM', KEYS[4], 0, cap - 1)
end
if archived > 0 then
  trim_archive(KEYS[6], prefix, now - tonumber(ARGV[6]), tonumber(ARGV[5]))
end
return {'moved', moved, 'expired', #expired}
