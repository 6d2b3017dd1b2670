// The share jobs in Redis: one per course (its stored serial number) and
// user. A job is created only when none exists, with an id of its own;
// moves to uploading in one step that decides which attempt runs it; is
// kept alive by that task's lease renewals while it uploads; takes its end
// only from the task running it; and once finished is taken away by exactly
// one read.
#include "framework/tools/random.h"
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

// The scripts below read the stored job as `job` and compare its id with
// ARGV[4] (jobs stored before jobs had ids carry none: "" on both sides).
constexpr std::string_view kReadOwnJob = R"lua(
local text = redis.call('GET', KEYS[1])
local job = nil
if text then
  local ok, decoded = pcall(cjson.decode, text)
  if ok and type(decoded) == 'table' then job = decoded end
end
local function own(j)
  local id = j['job_id']
  if type(id) ~= 'string' then id = '' end
  return id == ARGV[4]
end
)lua";

// KEYS[1] the job, KEYS[2] the task running it; ARGV[1] the job at status
// 2, ARGV[2] the lifetime in seconds, ARGV[3] the task's id, ARGV[4] the
// job's id. This job, queued, is taken (reply 1); uploading, only by the
// task that took it, run again after a failure or a shutdown (reply 2);
// anything else, a later job of the same course and user included, is
// left (reply 0).
constexpr std::string_view kClaimShareJobScript = R"lua(
if not job or not own(job) then return 0 end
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

// KEYS[1] the job, KEYS[2] its runner; ARGV[2] the lifetime in seconds,
// ARGV[3] the task's id, ARGV[4] the job's id. Renews both while this job
// uploads under this task (reply 1); else changes nothing (reply 0).
constexpr std::string_view kRenewShareLeaseScript = R"lua(
if not job or not own(job) or job['status'] ~= 2 or redis.call('GET', KEYS[2]) ~= ARGV[3] then return 0 end
redis.call('EXPIRE', KEYS[1], ARGV[2])
redis.call('EXPIRE', KEYS[2], ARGV[2])
return 1
)lua";

// KEYS[1] the job, KEYS[2] its runner; ARGV[1] the finished job, ARGV[2]
// the lifetime in seconds, ARGV[3] the task's id, ARGV[4] the job's id.
// Stores the end over this job while it uploads under this task, or where
// no job is left to show it (reply 1); another job, or this one taken over
// by another task, is left as it is (reply 0).
constexpr std::string_view kFinishShareJobScript = R"lua(
if job then
  if not own(job) or job['status'] ~= 2 then return 0 end
  local runner = redis.call('GET', KEYS[2])
  if runner and runner ~= ARGV[3] then return 0 end
elseif text then
  return 0
end
redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[2])
redis.call('DEL', KEYS[2])
return 1
)lua";

std::string Script(std::string_view body) { return std::string(kReadOwnJob) + std::string(body); }
}  // namespace

std::string Dao::ShareLeaseText() const { return std::to_string(options_.share_job_lease.count()); }

Status Dao::SaveShareRecord(const std::string& key, const model::ShareDatum& datum) {
  auto text = EncodeJson(datum);
  if (!text) return Fail(text.error());
  return rdb_->Set(key, *text, options_.share_job_lease);
}

Result<bool> Dao::CreateShareRecord(const std::string& key, model::ShareDatum& datum) {
  if (datum.JobID.empty()) datum.JobID = framework::tools::RandomHex(12);
  auto text = EncodeJson(datum);
  if (!text) return Fail(text.error());
  auto reply = rdb_->Do({"SET", key, *text, "EX", ShareLeaseText(), "NX"});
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
  auto reply = rdb_->Do({"EVAL", Script(kClaimShareJobScript), "2", key, ShareJobRunnerKey(key), *text,
                         ShareLeaseText(), task_id, datum.JobID});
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

Result<bool> Dao::RenewShareLease(const std::string& key, const model::ShareDatum& datum, const std::string& task_id) {
  auto reply = rdb_->Do({"EVAL", Script(kRenewShareLeaseScript), "2", key, ShareJobRunnerKey(key), "", ShareLeaseText(),
                         task_id, datum.JobID});
  if (!reply) return Fail(reply.error());
  return reply->integer == 1;
}

Result<bool> Dao::FinishShareRecord(const std::string& key, const model::ShareDatum& datum,
                                    const std::string& task_id) {
  auto text = EncodeJson(datum);
  if (!text) return Fail(text.error());
  auto reply = rdb_->Do({"EVAL", Script(kFinishShareJobScript), "2", key, ShareJobRunnerKey(key), *text,
                         ShareLeaseText(), task_id, datum.JobID});
  if (!reply) return Fail(reply.error());
  return reply->integer == 1;
}

Status Dao::CreateUploadTask(const model::ShareDatum& datum) {
  auto payload = EncodeJson(datum);
  if (!payload) return Fail(payload.error());
  return queue_->Enqueue(kTaskUserBaiduUploadFile, *payload, seconds(1), 1, kGroupNetdiskUpload);
}

}  // namespace internal::dao
