-- The completion of one task and the taking of the next in one step: a busy
-- worker needs one round trip per task instead of two. KEYS: the finished
-- task, its active set, then as dequeue. ARGV: as dequeue, then the finished
-- task's id and owner. 'done' is 1 when the finished task was completed, 0
-- when its lease was no longer ours.
local done = 0
if redis.call('HGET', KEYS[1], 'lease') == ARGV[5] then
  redis.call('ZREM', KEYS[2], ARGV[4])
  redis.call('DEL', KEYS[1])
  done = 1
end
return take(3, done)
