-- KEYS: the active set per task. ARGV: lease in ms, task key prefix, then id
-- and owner per task. Replies 'extended': the number of leases renewed.
local n = 0
local deadline = now_ms() + tonumber(ARGV[1])
for i = 1, #KEYS do
  local id = ARGV[1 + 2 * i]
  if redis.call('HGET', ARGV[2] .. id, 'lease') == ARGV[2 + 2 * i] then
    redis.call('ZADD', KEYS[i], 'XX', deadline, id)
    n = n + 1
  end
end
return {'extended', n}
