-- KEYS: (pending, active) per queue in the order to try. ARGV: task key
-- prefix, lease in ms, owner.
return take(1, 0)
