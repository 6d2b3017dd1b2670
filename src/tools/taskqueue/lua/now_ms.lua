-- The time every worker agrees on: the Redis server's clock, in Unix
-- milliseconds. Local clocks may differ or be stepped; a lease deadline or
-- due time taken from one would be wrong for the others.
local function now_ms()
  local t = redis.call('TIME')
  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
end
