-- Puts a running task back in front of the pending list, retries unspent.
-- KEYS: task, active, pending, wake. ARGV: id, owner, wake cap.
-- Replies 'requeued': 1, or 0 when the lease was no longer ours.
if redis.call('HGET', KEYS[1], 'lease') ~= ARGV[2] then return {'requeued', 0} end
redis.call('ZREM', KEYS[2], ARGV[1])
redis.call('HDEL', KEYS[1], 'lease')
redis.call('HSET', KEYS[1], 'state', 'pending')
redis.call('LPUSH', KEYS[3], ARGV[1])
redis.call('LPUSH', KEYS[4], '1')
redis.call('LTRIM', KEYS[4], 0, tonumber(ARGV[3]) - 1)
return {'requeued', 1}
