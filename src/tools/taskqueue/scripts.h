#pragma once
// The Lua scripts behind every state change of a task (each runs as one
// atomic step in Redis) and the call that runs them: EVALSHA first, the
// whole text when the server does not know it (after a restart).
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/redis_client.h"

namespace tools::taskqueue {

struct Script {
  std::string_view source;
  std::string sha;  // hex SHA-1 of source
};

// Every time the scripts store (due times, lease deadlines, failure and
// enqueue stamps) is the Redis server's TIME at the moment the script runs,
// the one clock all workers share; callers pass durations only.

// KEYS: task, pending, scheduled, wake. ARGV: id, type, payload, queue,
// group, max retry, delay in ms (0 or less: due at once), wake cap. 1 when
// stored, 0 when the id exists.
const Script& EnqueueScript();
// KEYS: (pending, active) per queue in the order to try. ARGV: task key
// prefix, lease in ms, owner. {0, id, type, payload, queue, group, max
// retry, retried}, or {0} when nothing is pending.
const Script& DequeueScript();
// KEYS: the finished task, its active set, then as DequeueScript. ARGV: as
// DequeueScript, then the finished task's id and owner. As DequeueScript,
// the first element 1 when the finished task was completed, 0 when stale.
const Script& DoneAndTakeScript();
// KEYS: the active set per task. ARGV: lease in ms, task key prefix, then id
// and owner per task. Number of leases extended.
const Script& ExtendScript();
// KEYS: task, active. ARGV: id, owner. 1 done, 0 stale.
const Script& DoneScript();
// KEYS: task, active, retry, archived. ARGV: id, owner, error, back-off in
// ms, archive max count, archive max age in ms, task key prefix.
// 1 retry, 2 archived, -1 stale.
const Script& FailScript();
// KEYS: task, active, pending, wake. ARGV: id, owner, wake cap.
// Puts a running task back in front of the pending list, retries unspent.
const Script& RequeueScript();
// KEYS: scheduled, retry, pending, wake, active, archived. ARGV: task key
// prefix, batch size, wake cap, lease error, archive max count, archive max
// age in ms. {moved to pending, expired leases}.
const Script& ForwardScript();

framework::errors::Result<tools::db::RedisReply> RunScript(tools::db::RedisClient& redis, const Script& script,
                                                           const std::vector<std::string>& keys,
                                                           const std::vector<std::string>& args);

}  // namespace tools::taskqueue
