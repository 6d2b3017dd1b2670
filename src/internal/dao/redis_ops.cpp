// Sessions, cloud-drive tokens and device status in Redis, with the
// enqueues of their refresh tasks (share jobs: share_jobs.cpp).
#include <algorithm>
#include <charconv>

#include "framework/utils/json/json.h"
#include "internal/dao/dao.h"
#include "internal/dao/json_text.h"
#include "internal/dao/redis_keys.h"
#include "internal/dao/refresh_delay.h"
#include "internal/dao/session_token.h"
#include "tools/db/redis_client.h"

namespace internal::dao {

using framework::errors::Error;
using framework::errors::Fail;
using framework::json::Decode;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The session-refresh task, due kSessionRefreshLead before session.Expire
// (within the refresh floor and ceiling).
Status EnqueueSessionRefresh(TaskEnqueuer& queue, const protocol::SiteLoginResponse& session,
                             std::chrono::system_clock::time_point now) {
  auto payload = EncodeJson(session);
  if (!payload) return Fail(payload.error());
  std::int64_t left = SaturatingSub(session.Expire, duration_cast<seconds>(now.time_since_epoch()).count());
  seconds delay = RefreshDelay(left, kSessionRefreshLead);
  return queue.Enqueue(kTaskUserBasicRefreshToken, *payload, duration_cast<milliseconds>(delay), 1, kGroupDefault);
}

// The drive token's next refresh, carrying its refresh token.
Status EnqueueDriveRefresh(TaskEnqueuer& queue, std::int64_t user_id, const tools::netdisk::Oauth2Response& token) {
  auto payload = EncodeJson(protocol::RefreshTokenPayload{token.RefreshToken, user_id});
  if (!payload) return Fail(payload.error());
  seconds delay = RefreshDelay(token.ExpiresIn, kDriveRefreshLead);
  return queue.Enqueue(kTaskUserBaiduRefreshToken, *payload, duration_cast<milliseconds>(delay), 5,
                       kGroupBaiduRefreshToken);
}

// The binding's lifetime in Redis: as long as its refresh token can renew
// it, not the access token's own. A refresh that runs late (a host switched
// off, a stalled queue, a drive outage) still finds the binding and renews
// it; only an unbind removes it.
std::string DriveBindingTTLText() { return std::to_string(kDriveBindingTTL.count()); }

// KEYS[1] the binding; ARGV[1] the refresh token the binding must carry,
// ARGV[2] the new binding, ARGV[3] its lifetime in seconds (0: none).
// Replies 1 when written, 0 when the binding is gone or carries another
// refresh token (unbound, or bound again since).
constexpr std::string_view kReplaceDriveTokenScript = R"lua(
local cur = redis.call('GET', KEYS[1])
if not cur then return 0 end
local ok, held = pcall(cjson.decode, cur)
if not ok or type(held) ~= 'table' or held['refresh_token'] ~= ARGV[1] then return 0 end
if tonumber(ARGV[3]) > 0 then
  redis.call('SET', KEYS[1], ARGV[2], 'EX', ARGV[3])
else
  redis.call('SET', KEYS[1], ARGV[2])
end
return 1
)lua";
}  // namespace

Result<protocol::SiteLoginResponseUser> Dao::GetUserByToken(const std::string& token) {
  auto text = rdb_->Get(UserTokenKey(token));
  if (!text) return Fail(text.error());
  return Decode<protocol::SiteLoginResponseUser>(*text);
}

Status Dao::SetUserToken(protocol::SiteLoginResponse& session) {
  auto user = EncodeJson(session.User);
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
  auto user = EncodeJson(session.User);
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
  auto text = EncodeJson(token);
  if (!text) return Fail(text.error());
  if (auto st = EnqueueDriveRefresh(*queue_, user_id, token); !st) return st;
  auto r = rdb_->Transaction({{"SET", BaiduTokenKey(user_id), *text, "EX", DriveBindingTTLText()}});
  if (!r) return Fail(r.error());
  return {};
}

Result<bool> Dao::ReplaceBaiduToken(std::int64_t user_id, const std::string& held_refresh_token,
                                    const tools::netdisk::Oauth2Response& token) {
  auto text = EncodeJson(token);
  if (!text) return Fail(text.error());
  // The next refresh is queued first, so a stored token never lacks one; when
  // the replace is then refused, that task finds the binding changed and ends.
  if (auto st = EnqueueDriveRefresh(*queue_, user_id, token); !st) return Fail(st.error());
  auto reply = rdb_->Do({"EVAL", std::string(kReplaceDriveTokenScript), "1", BaiduTokenKey(user_id), held_refresh_token,
                         *text, DriveBindingTTLText()});
  if (!reply) return Fail(reply.error());
  return reply->integer == 1;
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

}  // namespace internal::dao
