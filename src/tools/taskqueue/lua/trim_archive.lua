-- Removes the archived tasks of `arch` older than `cutoff` and the oldest
-- beyond `maxcount`, their hashes included.
local function trim_archive(arch, prefix, cutoff, maxcount)
  local old = redis.call('ZRANGEBYSCORE', arch, '-inf', '(' .. cutoff)
  for _, x in ipairs(old) do redis.call('DEL', prefix .. x) end
  if #old > 0 then redis.call('ZREMRANGEBYSCORE', arch, '-inf', '(' .. cutoff) end
  local extra = redis.call('ZCARD', arch) - maxcount
  if extra > 0 then
    local ids = redis.call('ZRANGE', arch, 0, extra - 1)
    for _, x in ipairs(ids) do redis.call('DEL', prefix .. x) end
    redis.call('ZREMRANGEBYRANK', arch, 0, extra - 1)
  end
end
