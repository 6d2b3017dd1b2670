// The share jobs in Redis: one per course (its stored serial number) and
// user. A job is created only when none exists, moves to uploading in one
// step that decides which attempt runs it, and once finished is taken away
// by exactly one read.
#include "internal/dao/dao.h"
#include "internal/dao/json_text.h"
#include "internal/dao/redis_keys.h"
#include "tools/db/redis_client.h"

namespace internal::dao {

using framework::errors::Fail;
using std::chrono::seconds;

namespace {
// KEYS[1] the job. Replies the job's text (nil when there is none) and
// removes it in the same step when it is finished (status 3 or 4).
constexpr std::string_view kTakeShareJobScript = R"lua(
local text = redis.call('GET', KEYS[1])
if not text then return false end
local ok, job = pcall(cjson.decode, text)
if ok and type(job) == 'table' and (job['status'] == 3 or job['status'] == 4) then
  redis.call('DEL', KEYS[1])
end
return text
)lua";

// KEYS[1] the job, KEYS[2] the task running it; ARGV[1] the job at status
// 2, ARGV[2] the lifetime in seconds, ARGV[3] the task's id. A queued job is
// taken (reply 1); an uploading one only by the task that took it, run again
// after a failure or a shutdown (reply 2); anything else is left (reply 0).
constexpr std::string_view kClaimShareJobScript = R"lua(
local text = redis.call('GET', KEYS[1])
if not text then return 0 end
local ok, job = pcall(cjson.decode, text)
if not ok or type(job) ~= 'table' then return 0 end
local reply = 0
if job['status'] == 1 then
  reply = 1
elseif job['status'] == 2 and redis.call('GET', KEYS[2]) == ARGV[3] then
  reply = 2
else
  return 0
end
redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[2])
redis.call('SET', KEYS[2], ARGV[3], 'EX', ARGV[2])
return reply
)lua";

std::string TTLText() { return std::to_string(kShareRecordTTL.count()); }
}  // namespace

Status Dao::SaveShareRecord(const std::string& key, const model::ShareDatum& datum) {
  auto text = EncodeJson(datum);
  if (!text) return Fail(text.error());
  return rdb_->Set(key, *text, kShareRecordTTL);
}

Result<bool> Dao::CreateShareRecord(const std::string& key, const model::ShareDatum& datum) {
  auto text = EncodeJson(datum);
  if (!text) return Fail(text.error());
  auto reply = rdb_->Do({"SET", key, *text, "EX", TTLText(), "NX"});
  if (!reply) return Fail(reply.error());
  // NX answers nil when a job is there already.
  return reply->type != tools::db::RedisReply::Type::Nil;
}

Status Dao::GetShareRecord(const std::string& key, std::optional<model::ShareDatum>& out) {
  out.reset();
  auto reply = rdb_->Do({"EVAL", std::string(kTakeShareJobScript), "1", key});
  if (!reply) return Fail(reply.error());
  if (reply->type == tools::db::RedisReply::Type::Nil) return {};
  auto parsed = framework::json::Parse(reply->str);
  if (!parsed) {
    out.emplace();
    return Fail(parsed.error());
  }
  model::ShareDatum datum;
  auto st = framework::json::DecodeInto(*parsed, datum);
  out = std::move(datum);
  return st;
}

Result<ShareClaim> Dao::ClaimShareRecord(const std::string& key, const model::ShareDatum& datum,
                                         const std::string& task_id) {
  model::ShareDatum uploading = datum;
  uploading.Status = model::kShareUploading;
  auto text = EncodeJson(uploading);
  if (!text) return Fail(text.error());
  auto reply = rdb_->Do(
      {"EVAL", std::string(kClaimShareJobScript), "2", key, ShareJobRunnerKey(key), *text, TTLText(), task_id});
  if (!reply) return Fail(reply.error());
  switch (reply->integer) {
    case 1:
      return ShareClaim::kTaken;
    case 2:
      return ShareClaim::kResumed;
    default:
      return ShareClaim::kLeft;
  }
}

Status Dao::CreateUploadTask(const model::ShareDatum& datum) {
  auto payload = EncodeJson(datum);
  if (!payload) return Fail(payload.error());
  return queue_->Enqueue(kTaskUserBaiduUploadFile, *payload, seconds(1), 1, kGroupNetdiskUpload);
}

}  // namespace internal::dao
