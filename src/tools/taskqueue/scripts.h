#pragma once
// The Lua scripts behind every state change of a task (each runs as one
// atomic step in Redis) and the call that runs them: EVALSHA first, the
// whole text when the server does not know it (after a restart). The
// scripts' texts are the files of tools/taskqueue/lua, compiled in; each
// file says its keys, arguments and reply.
//
// Every time the scripts store (due times, lease deadlines, failure and
// enqueue stamps) is the Redis server's TIME at the moment the script runs,
// the one clock all workers share; callers pass durations only.
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/redis_client.h"
#include "tools/taskqueue/replies.h"

namespace tools::taskqueue {

struct Script {
  std::string_view name;  // for errors
  std::string source;     // the script's file after the helpers it calls
  std::string sha;        // hex SHA-1 of source
};

// A script whose reply reads as Reply.
template <typename Reply>
struct ScriptOf : Script {};

const ScriptOf<EnqueueReply>& EnqueueScript();
const ScriptOf<TakeReply>& DequeueScript();
const ScriptOf<TakeReply>& DoneAndTakeScript();
const ScriptOf<ExtendReply>& ExtendScript();
const ScriptOf<DoneReply>& DoneScript();
const ScriptOf<FailReply>& FailScript();
const ScriptOf<RequeueReply>& RequeueScript();
const ScriptOf<ForwardReply>& ForwardScript();

// The script's raw reply.
framework::errors::Result<tools::db::RedisReply> EvalScript(tools::db::RedisClient& redis, const Script& script,
                                                            const std::vector<std::string>& keys,
                                                            const std::vector<std::string>& args);

// The script's reply, read by name.
template <typename Reply>
framework::errors::Result<Reply> RunScript(tools::db::RedisClient& redis, const ScriptOf<Reply>& script,
                                           const std::vector<std::string>& keys, const std::vector<std::string>& args) {
  auto r = EvalScript(redis, script, keys, args);
  if (!r) return framework::errors::Fail(r.error());
  return DecodeReply<Reply>(script.name, std::move(*r));
}

}  // namespace tools::taskqueue
