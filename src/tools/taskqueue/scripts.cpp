/*
 * Assembles each Lua script with its SHA-1 on first use and runs it on Redis. EvalScript sends
 * just the digest and falls back to the full text when the server does not have the script. The
 * ScriptOf type ties each script to the reply struct that RunScript decodes.
 */
#include "tools/taskqueue/scripts.h"

#include <openssl/sha.h>

#include <initializer_list>

#include "framework/tools/encoding.h"
#include "tools/taskqueue/lua_scripts.h"

namespace tools::taskqueue {

using framework::errors::Result;
using tools::db::RedisReply;

namespace {

std::string Sha1Hex(std::string_view text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return framework::tools::HexEncode(digest);
}

// The script `name`: the helper files it calls, then its own file, as one
// chunk (the helpers are local functions of that chunk).
template <typename Reply>
ScriptOf<Reply> Make(std::string_view name, std::initializer_list<std::string_view> parts) {
  ScriptOf<Reply> s;
  s.name = name;
  // Order matters: a Lua local function is visible only to code after it, so helpers must precede
  // the script that calls them.
  for (auto part : parts) s.source.append(part);
  // Hashed after the last append, because Redis finds a cached script by the SHA-1 of its exact
  // text.
  s.sha = Sha1Hex(s.source);
  return s;
}

}  // namespace

const ScriptOf<EnqueueReply>& EnqueueScript() {
  // A function-local static is initialised once even when several threads call first, so the
  // returned reference can be shared.
  static const auto s = Make<EnqueueReply>("enqueue", {lua::kNowMs, lua::kEnqueue});
  return s;
}
const ScriptOf<TakeReply>& DequeueScript() {
  static const auto s = Make<TakeReply>("dequeue", {lua::kNowMs, lua::kTake, lua::kDequeue});
  return s;
}
const ScriptOf<TakeReply>& DoneAndTakeScript() {
  static const auto s = Make<TakeReply>("done_and_take", {lua::kNowMs, lua::kTake, lua::kDoneAndTake});
  return s;
}
const ScriptOf<ExtendReply>& ExtendScript() {
  static const auto s = Make<ExtendReply>("extend", {lua::kNowMs, lua::kExtend});
  return s;
}
const ScriptOf<DoneReply>& DoneScript() {
  static const auto s = Make<DoneReply>("done", {lua::kDone});
  return s;
}
const ScriptOf<FailReply>& FailScript() {
  static const auto s = Make<FailReply>("fail", {lua::kNowMs, lua::kTrimArchive, lua::kFail});
  return s;
}
const ScriptOf<RequeueReply>& RequeueScript() {
  static const auto s = Make<RequeueReply>("requeue", {lua::kRequeue});
  return s;
}
const ScriptOf<ForwardReply>& ForwardScript() {
  static const auto s = Make<ForwardReply>("forward", {lua::kNowMs, lua::kTrimArchive, lua::kForward});
  return s;
}

Result<RedisReply> EvalScript(tools::db::RedisClient& redis, const Script& script, const std::vector<std::string>& keys,
                              const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(3 + keys.size() + args.size());
  argv.emplace_back("EVALSHA");
  argv.push_back(script.sha);
  // The key count tells Redis where KEYS ends and ARGV begins; 2 keys and 3 arguments make 8
  // entries in all.
  argv.push_back(std::to_string(keys.size()));
  argv.insert(argv.end(), keys.begin(), keys.end());
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = redis.Do(argv);
  // NOSCRIPT means nothing ran, so sending again cannot apply the change twice. Other errors go to
  // the caller.
  if (r || !r.error().Text().starts_with("NOSCRIPT")) return r;
  // The server lost its script cache (restart, SCRIPT FLUSH): send the text.
  argv[0] = "EVAL";
  // Count, keys and arguments stay in place, as EVAL takes the same layout. It also caches the
  // script, so later EVALSHA calls find it.
  argv[1] = script.source;
  return redis.Do(argv);
}

}  // namespace tools::taskqueue
