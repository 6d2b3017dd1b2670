-- Takes the first pending task of the queues from KEYS[first] on (pending,
-- active pairs) under a new lease; ids whose hash is gone (trimmed, deleted
-- by hand) are skipped. ARGV[1..3]: task key prefix, lease in ms, owner.
-- Replies 'done' (passed through) and, when a task was taken, its fields;
-- a field missing from the hash reads as empty or 0.
local function take(first, done)
  local deadline = now_ms() + tonumber(ARGV[2])
  for i = first, #KEYS, 2 do
    while true do
      local id = redis.call('LPOP', KEYS[i])
      if not id then break end
      local tk = ARGV[1] .. id
      local f = redis.call('HMGET', tk, 'type', 'payload', 'queue', 'group', 'max_retry', 'retried')
      if f[1] then
        redis.call('ZADD', KEYS[i + 1], deadline, id)
        redis.call('HSET', tk, 'state', 'active', 'lease', ARGV[3])
        return {'done', done, 'id', id, 'type', f[1], 'payload', f[2] or '', 'queue', f[3] or '',
          'group', f[4] or '', 'max_retry', tonumber(f[5]) or 0, 'retried', tonumber(f[6]) or 0}
      end
    end
  end
  return {'done', done}
end
