/*
 * Runs the Dao's Redis side against a live server: sessions, drive bindings, device states and
 * share jobs, then the queue client on the same server. A typical test stores through the Dao,
 * reads back through it, checks the raw key's TTL and looks at the enqueue that RecordingQueue
 * caught. Values are also written straight to the raw keys to bring about states the Dao would not
 * write itself, such as broken JSON. Steps within a test build on each other, so their order
 * counts.
 */
#include <limits>
#include <random>

#include "fixture.h"
#include "framework/utils/json/json.h"
#include "internal/dao/queue_client.h"
#include "internal/dao/redis_keys.h"
#include "support/store_sections.h"

namespace {

using daotest::RedisDaoTest;
using namespace std::chrono;
using internal::model::ShareDatum;

// Random in 1,000,000,000 to 1,999,999,999 rather than counted, because keys outlive a run and
// other processes may use the same database. A clash is unlikely, not impossible.
std::int64_t UniqueId() {
  static std::mt19937_64 rng(std::random_device{}());
  return static_cast<std::int64_t>(rng() % 1'000'000'000) + 1'000'000'000;
}

// Seconds left. Redis itself answers -2 for a missing key and -1 for one without expiry; -100
// marks a failed command. All three fail the lower-bound checks below.
long long Ttl(tools::db::RedisClient& r, const std::string& key) {
  auto reply = r.Do({"TTL", key});
  return reply ? reply->integer : -100;
}

TEST_F(RedisDaoTest, SessionStoredAnHourWithAnUnguessableTokenAndARefreshTask) {
  internal::protocol::SiteLoginResponse s;
  // An absolute time in Unix seconds, taken from the fixture's now_ that the Dao also reads, so
  // the refresh delay can be compared exactly.
  s.Expire = duration_cast<seconds>(now_.time_since_epoch()).count() + 7200;
  s.User.ID = 5;
  s.User.UserName = "li";
  // Fills in s.Token, which is empty here; with a token already present the call keeps it.
  ASSERT_TRUE(dao_->SetUserToken(s));
  ASSERT_GE(s.Token.size(), 20u);
  for (char c : s.Token) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << s.Token;
  std::string key = "user:token:" + s.Token;
  // The server counts down from 3600 in real time, so the check leaves ten seconds of room.
  EXPECT_GT(Ttl(*rdb_, key), 3590);
  EXPECT_LE(Ttl(*rdb_, key), 3600);
  auto user = dao_->GetUserByToken(s.Token);
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->UserName, "li");

  auto calls = queue_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].type, "task:user:basic:refresh_token");
  // Due five minutes before Expire: 7200 - 300 = 6900 seconds.
  EXPECT_EQ(calls[0].delay, seconds(7200 - 300));
  EXPECT_EQ(calls[0].max_retry, 1);
  EXPECT_EQ(calls[0].group, "default");
  auto payload = framework::json::Decode<internal::protocol::SiteLoginResponse>(calls[0].payload);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->Token, s.Token);

  // A refreshed session keeps its token; less than five minutes ahead: due
  // after the one-minute floor, never back to back.
  std::string token = s.Token;
  // 100 - 300 would be -200 seconds, which the floor raises to 60.
  s.Expire = duration_cast<seconds>(now_.time_since_epoch()).count() + 100;
  ASSERT_TRUE(dao_->SetUserToken(s));
  EXPECT_EQ(s.Token, token);
  EXPECT_EQ(queue_->Calls().back().delay, seconds(60));

  // Two sessions never share a token.
  internal::protocol::SiteLoginResponse other;
  ASSERT_TRUE(dao_->SetUserToken(other));
  EXPECT_NE(other.Token, s.Token);

  // Cuts the lifetime to ten seconds, so that the full hour seen afterwards can only come from
  // AddTokenExpiredTime.
  ASSERT_TRUE(rdb_->Expire(key, seconds(10)));
  ASSERT_TRUE(dao_->AddTokenExpiredTime(s.Token));
  EXPECT_GT(Ttl(*rdb_, key), 3590);
  ASSERT_TRUE(dao_->DelUserToken(s.Token));
  ASSERT_TRUE(dao_->DelUserToken(other.Token));
  auto gone = dao_->GetUserByToken(s.Token);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "redis: nil");

  // Renewing a session that does not exist creates nothing.
  ASSERT_TRUE(dao_->AddTokenExpiredTime(s.Token));
  // value_or(true) turns a failed EXISTS into a failed check instead of passing it off as a
  // missing key.
  EXPECT_FALSE(rdb_->Exists(key).value_or(true));
}

TEST_F(RedisDaoTest, SessionKeptWhenTheEnqueueFailsAndBadJsonIsAnError) {
  // The caller gets the enqueue's error although the session is stored and readable. SetBaiduToken
  // differs: there a failed enqueue leaves nothing stored.
  queue_->FailWith("queue down");
  internal::protocol::SiteLoginResponse s;
  auto st = dao_->SetUserToken(s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "queue down");
  EXPECT_TRUE(dao_->GetUserByToken(s.Token));
  ASSERT_TRUE(rdb_->Set("user:token:" + s.Token, "{not json"));
  EXPECT_FALSE(dao_->GetUserByToken(s.Token));
  ASSERT_TRUE(dao_->DelUserToken(s.Token));
}

TEST_F(RedisDaoTest, ReplacingASessionWritesOnlyOverALiveKey) {
  internal::protocol::SiteLoginResponse s;
  s.Expire = duration_cast<seconds>(now_.time_since_epoch()).count() + 7200;
  s.User.UserName = "li";
  ASSERT_TRUE(dao_->SetUserToken(s));
  std::string key = "user:token:" + s.Token;
  ASSERT_TRUE(rdb_->Expire(key, seconds(10)));
  s.User.UserName = "wang";
  // Two results in one: the outer tells whether the call worked, the inner bool whether a live key
  // was there to write over. A missing session is false, not an error.
  auto written = dao_->ReplaceUserToken(s);
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_TRUE(*written);
  EXPECT_GT(Ttl(*rdb_, key), 3590);
  EXPECT_EQ(dao_->GetUserByToken(s.Token)->UserName, "wang");
  // One enqueue from SetUserToken and one from the replacement. Expire is unchanged, so both have
  // the same delay.
  ASSERT_EQ(queue_->Calls().size(), 2u);
  EXPECT_EQ(queue_->Calls().back().delay, seconds(7200 - 300));

  // Logged out: nothing written, nothing enqueued.
  ASSERT_TRUE(dao_->DelUserToken(s.Token));
  written = dao_->ReplaceUserToken(s);
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_FALSE(*written);
  EXPECT_FALSE(rdb_->Exists(key).value_or(true));
  EXPECT_EQ(queue_->Calls().size(), 2u);
}

TEST_F(RedisDaoTest, ABindingOutlivesItsAccessTokenAndSchedulesItsRefresh) {
  auto uid = UniqueId();
  tools::netdisk::Oauth2Response t;
  t.AccessToken = "acc";
  t.RefreshToken = "ref";
  // Thirty days in seconds; the refresh is due 600 seconds earlier, after 2591400.
  t.ExpiresIn = 2592000;
  ASSERT_TRUE(dao_->SetBaiduToken(uid, t));
  std::string key = fmt::format("user:baidu:token:{}", uid);
  // Kept as long as the refresh token can renew it (ten years), not just the
  // access token's month: a late refresh still finds it.
  constexpr long long kTenYears = 3650LL * 86400;
  EXPECT_GT(Ttl(*rdb_, key), kTenYears - 10);
  auto got = dao_->GetBaiduToken(uid);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->RefreshToken, "ref");
  auto call = queue_->Calls().back();
  EXPECT_EQ(call.type, "task:user:baidu:refresh_token");
  // Ten minutes before the end, while the binding still exists.
  EXPECT_EQ(call.delay, seconds(2592000 - 600));
  EXPECT_EQ(call.max_retry, 5);
  EXPECT_EQ(call.group, "baidu:refresh_token");
  // Doubled braces are fmt's escape for single ones: for user 7 the text is
  // {"refresh_token":"ref","user_id":7}. The comparison is exact, so field order and spacing
  // count.
  EXPECT_EQ(call.payload, fmt::format(R"({{"refresh_token":"ref","user_id":{}}})", uid));

  // Lifetimes the drive should not answer: the refresh waits at least a
  // minute and at most a year; the binding's lifetime does not depend on it.
  struct Case {
    std::int64_t expires_in;
    seconds due;
  };
  // 0, -3 and 30 all fall below zero once ten minutes are taken off, so the one-minute floor
  // applies; the largest integer is held to 365 days.
  const Case cases[] = {
      {0, seconds(60)},
      {-3, seconds(60)},
      {30, seconds(60)},
      {std::numeric_limits<std::int64_t>::max(), days(365)},
  };
  for (const auto& c : cases) {
    t.ExpiresIn = c.expires_in;
    ASSERT_TRUE(dao_->SetBaiduToken(uid, t)) << c.expires_in;
    EXPECT_EQ(queue_->Calls().back().delay, c.due) << c.expires_in;
    EXPECT_GT(Ttl(*rdb_, key), kTenYears - 10) << c.expires_in;
  }

  ASSERT_TRUE(dao_->DelBaiduToken(uid));
  auto gone = dao_->GetBaiduToken(uid);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "redis: nil");

  // A failed enqueue stores nothing.
  queue_->FailWith("down");
  // The key was deleted above, so its absence afterwards shows that this call wrote nothing.
  EXPECT_FALSE(dao_->SetBaiduToken(uid, t));
  EXPECT_FALSE(rdb_->Exists(key).value_or(true));
}

// The second argument of ReplaceBaiduToken is the refresh token the refresh began with. The new
// record is written only if the stored one still carries that token; otherwise the answer is
// false, without an error.
TEST_F(RedisDaoTest, ARefreshStoresOnlyOverTheBindingItStartedFrom) {
  auto uid = UniqueId();
  std::string key = fmt::format("user:baidu:token:{}", uid);
  tools::netdisk::Oauth2Response r1;
  r1.AccessToken = "a1";
  r1.RefreshToken = "r1";
  r1.ExpiresIn = 3600;
  // A refresh changes both tokens, so after the first replacement the stored refresh token is
  // "r1b" and no longer "r1".
  tools::netdisk::Oauth2Response renewed = r1;
  renewed.AccessToken = "a1b";
  renewed.RefreshToken = "r1b";
  tools::netdisk::Oauth2Response r2 = r1;
  r2.AccessToken = "a2";
  r2.RefreshToken = "r2";

  // Still bound with r1: replaced, with its lifetime.
  ASSERT_TRUE(dao_->SetBaiduToken(uid, r1));
  auto written = dao_->ReplaceBaiduToken(uid, "r1", renewed);
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_TRUE(*written);
  EXPECT_EQ(dao_->GetBaiduToken(uid)->AccessToken, "a1b");
  EXPECT_GT(Ttl(*rdb_, key), 3650LL * 86400 - 10);

  // Bound again with r2: the old chain's store is refused.
  ASSERT_TRUE(dao_->SetBaiduToken(uid, r2));
  // "r1b" was current until the user bound again; the stored token is now "r2", so the comparison
  // fails and "a2" stays.
  written = dao_->ReplaceBaiduToken(uid, "r1b", renewed);
  ASSERT_TRUE(written);
  EXPECT_FALSE(*written);
  EXPECT_EQ(dao_->GetBaiduToken(uid)->AccessToken, "a2");

  // Unbound: nothing comes back.
  ASSERT_TRUE(dao_->DelBaiduToken(uid));
  // Passes "r2", the token stored last, so the refusal comes from the missing key and not from a
  // mismatch.
  written = dao_->ReplaceBaiduToken(uid, "r2", renewed);
  ASSERT_TRUE(written);
  EXPECT_FALSE(*written);
  EXPECT_FALSE(rdb_->Exists(key).value_or(true));

  // A binding that is not a token record is not replaced either.
  ASSERT_TRUE(rdb_->Set(key, "{not json"));
  written = dao_->ReplaceBaiduToken(uid, "r2", renewed);
  ASSERT_TRUE(written);
  EXPECT_FALSE(*written);
  ASSERT_TRUE(dao_->DelBaiduToken(uid));
}

TEST_F(RedisDaoTest, DeviceStateMinusOneWhenMissingOrNotANumber) {
  auto id = UniqueId();
  EXPECT_EQ(dao_->GetDeviceState(id), -1);
  ASSERT_TRUE(dao_->UpdateDeviceState(id, 2));
  EXPECT_EQ(dao_->GetDeviceState(id), 2);
  EXPECT_GT(Ttl(*rdb_, fmt::format("device:status:{}", id)), 3590);
  // Starts with a digit, so a parser that stops at the first bad character would answer 2. The
  // whole value has to be a number.
  ASSERT_TRUE(rdb_->Set(fmt::format("device:status:{}", id), "2x"));
  EXPECT_EQ(dao_->GetDeviceState(id), -1);
  ASSERT_TRUE(rdb_->Del({fmt::format("device:status:{}", id)}));
}

TEST_F(RedisDaoTest, DeviceStatesReadTogetherMatchOneByOneInOrder) {
  auto stored = UniqueId(), missing = UniqueId(), garbled = UniqueId(), zero = UniqueId();
  ASSERT_TRUE(dao_->UpdateDeviceState(stored, 5));
  // State 0 is a real answer and must not be confused with the -1 for a missing key.
  ASSERT_TRUE(dao_->UpdateDeviceState(zero, 0));
  ASSERT_TRUE(rdb_->Set(fmt::format("device:status:{}", garbled), "1 "));
  // Missing and garbled ids stand between good ones, and one id comes twice: the answer has one
  // entry per position, so {-1, 5, -1, 0, 5}, with nothing skipped or merged.
  const std::vector<std::int64_t> ids = {missing, stored, garbled, zero, stored};
  EXPECT_EQ(dao_->GetDeviceStates(ids), (std::vector<std::int64_t>{-1, 5, -1, 0, 5}));
  for (auto id : ids) EXPECT_EQ(dao_->GetDeviceStates({id}), std::vector<std::int64_t>{dao_->GetDeviceState(id)}) << id;
  EXPECT_TRUE(dao_->GetDeviceStates({}).empty());
  ASSERT_TRUE(rdb_->Del({fmt::format("device:status:{}", stored), fmt::format("device:status:{}", garbled),
                         fmt::format("device:status:{}", zero)}));
}

TEST_F(RedisDaoTest, ShareJobKeptTwoHoursAndTakenByTheReadThatSeesItFinished) {
  std::string key = fmt::format("course:share:{}:{}", "sn1", UniqueId());
  std::optional<ShareDatum> out;
  // The returned status reports failures only; whether there is a record shows in out. A missing
  // key is success with out empty.
  ASSERT_TRUE(dao_->GetShareRecord(key, out));
  EXPECT_FALSE(out.has_value());

  ShareDatum d;
  d.Status = 2;
  d.RecordSN = "sn1";
  d.Medias.push_back({1, "/a.mp4"});
  ASSERT_TRUE(dao_->SaveShareRecord(key, d));
  EXPECT_GT(Ttl(*rdb_, key), 7190);
  ASSERT_TRUE(dao_->GetShareRecord(key, out));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->Status, 2);
  // The second read proves that the first did not remove a job with status 2.
  ASSERT_TRUE(dao_->GetShareRecord(key, out));
  EXPECT_TRUE(out.has_value());  // still running: stays

  // Statuses 3 and 4 count as finished: the first read hands the record over and removes it, and
  // the second resets out to empty. Each round therefore saves the record anew.
  for (std::int64_t done : {3, 4}) {
    d.Status = done;
    ASSERT_TRUE(dao_->SaveShareRecord(key, d));
    ASSERT_TRUE(dao_->GetShareRecord(key, out));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->Status, done);
    ASSERT_TRUE(dao_->GetShareRecord(key, out));
    EXPECT_FALSE(out.has_value()) << done;
  }

  // Partly decoded record and the error.
  ASSERT_TRUE(rdb_->Set(key, R"({"status":2,"record_sn":"x","user_id":"nine"})"));
  auto st = dao_->GetShareRecord(key, out);
  EXPECT_FALSE(st);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->Status, 2);
  EXPECT_EQ(out->RecordSN, "x");
  ASSERT_TRUE(rdb_->Del({key}));

  // A new job only where there is none: two starts make one job.
  d.Status = 1;
  auto made = dao_->CreateShareRecord(key, d);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(*made);
  EXPECT_GT(Ttl(*rdb_, key), 7190);
  // Marks the second attempt: the empty Reason read back below shows that the first record was not
  // overwritten.
  d.Reason = "second";
  made = dao_->CreateShareRecord(key, d);
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made);
  ASSERT_TRUE(dao_->GetShareRecord(key, out));
  EXPECT_EQ(out->Reason, "");

  // The queued job goes to the task that claims it; only that task takes
  // it up again, and a finished job is left to its reader.
  using internal::dao::ShareClaim;
  // The claiming task is remembered under a key of its own beside the job, with its own two-hour
  // lifetime, so clean-up has to delete both.
  const std::string runner = internal::dao::ShareJobRunnerKey(key);
  struct Claim {
    std::string task;
    ShareClaim want;
    std::int64_t stored;
  };
  // The claims run in this order on one record. Task a takes the queued job and its status goes
  // from 1 to 2; b is turned away because a holds it; a, coming again as a retry would, resumes
  // it. The status stays 2 throughout, so the reads in the loop do not remove the record.
  const Claim claims[] = {
      {"a", ShareClaim::kTaken, 2},
      {"b", ShareClaim::kLeft, 2},
      {"a", ShareClaim::kResumed, 2},
  };
  for (const auto& c : claims) {
    auto got = dao_->ClaimShareRecord(key, d, c.task);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.task;
    ASSERT_TRUE(dao_->GetShareRecord(key, out));
    EXPECT_EQ(out->Status, c.stored) << c.task;
  }
  EXPECT_GT(Ttl(*rdb_, runner), 7190);
  d.Status = 4;
  ASSERT_TRUE(dao_->SaveShareRecord(key, d));
  // Even the task that held the job is turned away once the status is 4.
  EXPECT_EQ(*dao_->ClaimShareRecord(key, d, "a"), ShareClaim::kLeft);
  ASSERT_TRUE(rdb_->Del({key, runner}));
  // With both keys gone, as after they expire, a claim is refused and does not bring the job back.
  EXPECT_EQ(*dao_->ClaimShareRecord(key, d, "a"), ShareClaim::kLeft);
  EXPECT_FALSE(rdb_->Exists(key).value_or(true));

  ASSERT_TRUE(dao_->CreateUploadTask(d));
  auto call = queue_->Calls().back();
  EXPECT_EQ(call.type, "task:user:baidu:upload_file");
  EXPECT_EQ(call.delay, seconds(1));
  EXPECT_EQ(call.max_retry, 1);
  EXPECT_EQ(call.group, "netdisk:upload");
  // The payload is the job record itself, so the task gets the media paths without reading the
  // stored record.
  EXPECT_EQ(framework::json::Decode<ShareDatum>(call.payload)->Medias.at(0).Path, "/a.mp4");
}

}  // namespace

namespace {

TEST(QueueClient, EnqueuesOnTheSameRedisServer) {
  framework::config::Store store;
  ASSERT_TRUE(store.LoadText(daotest::RedisYaml()));
  // Only shows that a client can be made from the configured section; it is dropped at once, and
  // the enqueue below uses a client with its own prefix.
  ASSERT_TRUE(internal::dao::NewQueueClient(*testsupport::RedisSection(store)));
  auto rdb = testsupport::OpenRedis(store);
  ASSERT_TRUE(rdb);
  // A prefix of this test's own: nothing another process enqueued is seen
  // or taken.
  auto r = testsupport::Redis();
  // Database 3, the same one RedisYaml names; otherwise rdb would not see the keys written by the
  // queue.
  auto endpoint = tools::taskqueue::NewEndpoint(r.host + ":" + std::to_string(r.port), r.password, 3);
  ASSERT_TRUE(endpoint) << endpoint.error().Text();
  tools::taskqueue::Options options;
  options.endpoint = *endpoint;
  options.prefix = daotest::UniqueName("stelvo:daotest:queue") + ":";
  auto queue = internal::dao::NewQueueClient(options);
  // An hour's delay keeps the task in the scheduled set while its keys are counted.
  ASSERT_TRUE(queue->Enqueue("task:user:baidu:upload_file", "{}", std::chrono::hours(1), 1, "netdisk:upload"));
  auto keys = (*rdb)->Do({"KEYS", options.prefix + "*"});
  ASSERT_TRUE(keys);
  std::vector<std::string> names;
  for (const auto& k : keys->elements) names.push_back(k.str);
  // The task was enqueued with group "netdisk:upload" but is scheduled under the queue named
  // default; the group is not part of this key.
  auto scheduled = (*rdb)->Do({"ZCARD", options.prefix + "queue:default:scheduled"});
  ASSERT_TRUE(scheduled);
  EXPECT_EQ(scheduled->integer, 1);
  EXPECT_EQ(names.size(), 2u);  // the task and its schedule
  // Deletes just the keys listed under this test's prefix. DEL without a key is an error in Redis,
  // hence the check for an empty list.
  if (!names.empty()) (void)(*rdb)->Del(names);

  framework::config::Store bad;
  // "nope" is not a database number, so reading the section already fails and no connection is
  // tried.
  ASSERT_TRUE(bad.LoadText("redis:\n  address: 127.0.0.1:6379\n  db: nope\n"));
  EXPECT_FALSE(testsupport::RedisSection(bad)) << "the entry refuses it before any client is made";
}

}  // namespace
