// Sessions, cloud-drive tokens, device status, share jobs and the task
// enqueues: everything the data-access object keeps in Redis.
#include <charconv>

#include "framework/utils/json/json.h"
#include "internal/dao/dao.h"
#include "internal/dao/redis_keys.h"
#include "internal/dao/session_token.h"
#include "tools/db/redis_client.h"

namespace internal::dao {

using framework::errors::Error;
using framework::errors::Fail;
using framework::json::Decode;
using framework::json::Dump;
using framework::json::Json;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {
template <typename T>
Result<std::string> Encode(const T& v) {
  try {
    Json j = v;
    return Dump(j);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// The session-refresh task, due kSessionRefreshLead before session.Expire.
Status EnqueueSessionRefresh(TaskEnqueuer& queue, const protocol::SiteLoginResponse& session,
                             std::chrono::system_clock::time_point now) {
  auto payload = Encode(session);
  if (!payload) return Fail(payload.error());
  seconds delay = seconds(session.Expire) - duration_cast<seconds>(now.time_since_epoch()) - kSessionRefreshLead;
  return queue.Enqueue(kTaskUserBasicRefreshToken, *payload, duration_cast<milliseconds>(delay), 1, kGroupDefault);
}
}  // namespace

Result<protocol::SiteLoginResponseUser> Dao::GetUserByToken(const std::string& token) {
  auto text = rdb_->Get(UserTokenKey(token));
  if (!text) return Fail(text.error());
  return Decode<protocol::SiteLoginResponseUser>(*text);
}

Status Dao::SetUserToken(protocol::SiteLoginResponse& session) {
  auto user = Encode(session.User);
  if (!user) return Fail(user.error());
  if (session.Token.empty()) {
    auto token = NewSessionToken();
    if (!token) return Fail(token.error());
    session.Token = std::move(*token);
  }
  if (auto st = rdb_->Set(UserTokenKey(session.Token), *user, kSessionTTL); !st) return st;
  return EnqueueSessionRefresh(*queue_, session, Now());
}

Result<bool> Dao::ReplaceUserToken(protocol::SiteLoginResponse& session) {
  if (session.Token.empty()) return Fail("replace user token: the session has no token");
  auto user = Encode(session.User);
  if (!user) return Fail(user.error());
  auto reply = rdb_->Do({"SET", UserTokenKey(session.Token), *user, "EX", std::to_string(kSessionTTL.count()), "XX"});
  if (!reply) return Fail(reply.error());
  // XX answers nil when the key is gone: nothing written, nothing enqueued.
  if (reply->type == tools::db::RedisReply::Type::Nil) return false;
  if (auto st = EnqueueSessionRefresh(*queue_, session, Now()); !st) return Fail(st.error());
  return true;
}

Status Dao::AddTokenExpiredTime(const std::string& token) {
  // EXPIRE of a missing key does nothing, so no session is created.
  auto r = rdb_->Expire(UserTokenKey(token), kSessionTTL);
  if (!r) return Fail(r.error());
  return {};
}

Status Dao::DelUserToken(const std::string& token) {
  auto r = rdb_->Del({UserTokenKey(token)});
  if (!r) return Fail(r.error());
  return {};
}

Status Dao::SetBaiduToken(std::int64_t user_id, const tools::netdisk::Oauth2Response& token) {
  auto text = Encode(token);
  if (!text) return Fail(text.error());
  auto payload = Encode(protocol::RefreshTokenPayload{token.RefreshToken, user_id});
  if (!payload) return Fail(payload.error());
  // Redis refuses "EX 0": a token without a positive lifetime is kept
  // without expiry, and its refresh is due at once.
  seconds ttl{token.ExpiresIn > 0 ? token.ExpiresIn : 0};
  if (auto st = queue_->Enqueue(kTaskUserBaiduRefreshToken, *payload, duration_cast<milliseconds>(ttl), 5,
                                kGroupBaiduRefreshToken);
      !st) {
    return st;
  }
  std::vector<std::string> set = {"SET", BaiduTokenKey(user_id), *text};
  if (ttl.count() > 0) {
    set.emplace_back("EX");
    set.push_back(std::to_string(ttl.count()));
  }
  auto r = rdb_->Transaction({set});
  if (!r) return Fail(r.error());
  return {};
}

Result<tools::netdisk::Oauth2Response> Dao::GetBaiduToken(std::int64_t user_id) {
  auto text = rdb_->Get(BaiduTokenKey(user_id));
  if (!text) return Fail(text.error());
  return Decode<tools::netdisk::Oauth2Response>(*text);
}

Status Dao::DelBaiduToken(std::int64_t user_id) {
  auto r = rdb_->Del({BaiduTokenKey(user_id)});
  if (!r) return Fail(r.error());
  return {};
}

Status Dao::UpdateDeviceState(std::int64_t id, std::int64_t status) {
  return rdb_->Set(DeviceStatusKey(id), std::to_string(status), kDeviceStatusTTL);
}

namespace {
// A stored state as an integer; -1 when it is not one.
std::int64_t ParseDeviceState(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return -1;
  return v;
}
}  // namespace

std::int64_t Dao::GetDeviceState(std::int64_t id) {
  auto text = rdb_->Get(DeviceStatusKey(id));
  if (!text) return -1;
  return ParseDeviceState(*text);
}

std::vector<std::int64_t> Dao::GetDeviceStates(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> states(ids.size(), -1);
  if (ids.empty()) return states;
  std::vector<std::string> argv;
  argv.reserve(ids.size() + 1);
  argv.emplace_back("MGET");
  for (auto id : ids) argv.push_back(DeviceStatusKey(id));
  auto reply = rdb_->Do(argv);
  if (!reply || reply->type != tools::db::RedisReply::Type::Array || reply->elements.size() != ids.size()) {
    return states;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto& e = reply->elements[i];
    if (e.type == tools::db::RedisReply::Type::String) states[i] = ParseDeviceState(e.str);
  }
  return states;
}

Status Dao::SaveShareRecord(const std::string& key, const model::ShareDatum& datum) {
  auto text = Encode(datum);
  if (!text) return Fail(text.error());
  return rdb_->Set(key, *text, kShareRecordTTL);
}

Status Dao::GetShareRecord(const std::string& key, std::optional<model::ShareDatum>& out) {
  out.reset();
  auto text = rdb_->Get(key);
  if (!text) {
    if (text.error().Is(tools::db::kRedisNil)) return {};
    return Fail(text.error());
  }
  auto parsed = framework::json::Parse(*text);
  if (!parsed) {
    out.emplace();
    return Fail(parsed.error());
  }
  model::ShareDatum datum;
  auto st = framework::json::DecodeInto(*parsed, datum);
  out = std::move(datum);
  if (!st) return st;
  if (out->Status == model::kShareDone || out->Status == model::kShareFailed) {
    // Once finished, the first read takes the job away; a failed delete
    // only leaves it to expire.
    (void)rdb_->Del({key});
  }
  return {};
}

Status Dao::CreateUploadTask(const model::ShareDatum& datum) {
  auto payload = Encode(datum);
  if (!payload) return Fail(payload.error());
  return queue_->Enqueue(kTaskUserBaiduUploadFile, *payload, seconds(1), 1, kGroupNetdiskUpload);
}

}  // namespace internal::dao
