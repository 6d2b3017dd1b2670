-- KEYS: task, active. ARGV: id, owner. Replies 'done': 1, or 0 when the
-- lease was no longer ours.
if redis.call('HGET', KEYS[1], 'lease') ~= ARGV[2] then return {'done', 0} end
redis.call('ZREM', KEYS[2], ARGV[1])
redis.call('DEL', KEYS[1])
return {'done', 1}
