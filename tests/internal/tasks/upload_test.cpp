// The task handlers on real Redis: the upload job's statuses, the token
// refreshes, and the worker end to end through the queue.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "framework/app/signals.h"
#include "framework/utils/json/json.h"
#include "internal/dao/dao.h"
#include "internal/dao/redis_keys.h"
#include "internal/dao/task_enqueuer.h"
#include "internal/helper/helper.h"
#include "internal/protocol/session.h"
#include "internal/tasks/comsumer.h"
#include "internal/tasks/task_watcher.h"
#include "support/log_capture.h"
#include "tools/netdisk/client.h"
#include "tools/taskqueue/tq_fixture.h"

namespace {

using namespace std::chrono_literals;
using framework::errors::Fail;
using framework::errors::Status;
using internal::model::ShareDatum;
using internal::tasks::Context;
using tools::taskqueue::Task;

constexpr const char* kChildPrefixEnv = "STELVO_TASKS_CHILD_PREFIX";

Task WithPayload(std::string payload) {
  Task t;
  t.payload = std::move(payload);
  return t;
}

struct Upload {
  std::int64_t user_id, media_id;
  std::string token, path;
};

class TaskHandlers : public tqtest::QueueTest {
 protected:
  void SetUp() override {
    tqtest::QueueTest::SetUp();
    if (HasFatalFailure()) return;
    record_sn_ = "course-" + options_.prefix;
    internal::dao::DaoOptions o;
    dao_ = std::make_unique<internal::dao::Dao>(nullptr, redis_, nullptr, o);
    helper_ = std::make_shared<internal::helper::Helper>(
        tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), *dao_);
  }
  void TearDown() override {
    (void)redis_->Del({Key(), internal::dao::ShareJobRunnerKey(Key())});
    tqtest::QueueTest::TearDown();
  }

  std::string Key() const { return internal::dao::ShareJobKey(record_sn_, 5); }
  // The job as the start of a share stores it, with its task.
  Task Queued(int medias, std::string id = "task-1") {
    auto d = Datum(1, medias);
    EXPECT_TRUE(dao_->SaveShareRecord(Key(), d));
    Task t;
    t.id = std::move(id);
    t.payload = Payload(d);
    return t;
  }

  ShareDatum Datum(std::int64_t status, int medias) {
    ShareDatum d;
    d.Status = status;
    d.AccessToken = "drive-token";
    d.RecordSN = record_sn_;
    d.UserId = 5;
    for (int i = 1; i <= medias; ++i) d.Medias.push_back({i, "/ftp/rec/" + std::to_string(i) + ".mp4"});
    return d;
  }
  static std::string Payload(const ShareDatum& d) {
    framework::json::Json j = d;
    return framework::json::Dump(j);
  }
  // The stored job as it is (the data-access read takes finished jobs away).
  std::optional<ShareDatum> Stored() {
    auto text = redis_->Get(Key());
    if (!text) return std::nullopt;
    auto d = framework::json::Decode<ShareDatum>(*text);
    EXPECT_TRUE(d) << *text;
    return d ? std::optional<ShareDatum>(*d) : std::nullopt;
  }

  // Uploads that take `delay`, except those listed as failing at once.
  internal::tasks::Operations Ops(std::map<std::int64_t, std::string> failing, std::chrono::milliseconds delay) {
    internal::tasks::Operations ops;
    ops.upload_media = [this, failing, delay](const Context&, std::int64_t user, const std::string& token,
                                              std::int64_t media, const std::string& path) -> Status {
      {
        std::lock_guard lock(mu_);
        uploads_.push_back({user, media, token, path});
      }
      if (auto it = failing.find(media); it != failing.end()) return Fail(it->second);
      std::this_thread::sleep_for(delay);
      return {};
    };
    return ops;
  }
  std::size_t UploadCount() {
    std::lock_guard lock(mu_);
    return uploads_.size();
  }

  std::string record_sn_;
  std::unique_ptr<internal::dao::Dao> dao_;
  std::shared_ptr<internal::helper::Helper> helper_;
  std::mutex mu_;
  std::vector<Upload> uploads_;
};

TEST_F(TaskHandlers, AFailedUploadFailsTheJobOnceEveryUploadHasEnded) {
  auto c = internal::tasks::newTaskMux(helper_, Ops({{2, "upload 2.mp4 failed: quota"}}, 300ms));
  testsupport::LogCapture log;
  Task t = Queued(3);
  auto st = c->UploadFile(Context::Background(), t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "upload 2.mp4 failed: quota");
  // The job shows its end only when none of its uploads still runs.
  EXPECT_EQ(UploadCount(), 3u);
  auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Status, 4);
  EXPECT_EQ(stored->Reason, "upload 2.mp4 failed: quota");
  EXPECT_EQ(stored->AccessToken, "drive-token");
  // The log line leaves the drive's token out.
  EXPECT_EQ(log.Count("drive-token"), 0);
  EXPECT_EQ(log.Count({"upload file: {Status:1 Reason: AccessToken: RecordSN:",
                       "UserId:5 Medias:[{ID:1 Path:/ftp/rec/1.mp4}"}),
            1)
      << log.All();
  {
    std::lock_guard lock(mu_);
    for (const auto& u : uploads_) {
      EXPECT_EQ(u.user_id, 5);
      EXPECT_EQ(u.token, "drive-token");
      EXPECT_EQ(u.path, "/ftp/rec/" + std::to_string(u.media_id) + ".mp4");
    }
  }

  // The failure is final: the queue's retry of the task uploads nothing.
  t.retried = 1;
  EXPECT_TRUE(c->UploadFile(Context::Background(), t));
  EXPECT_EQ(UploadCount(), 3u);
  EXPECT_EQ(Stored()->Status, 4);
}

// A job uploading for longer than its lease stays "uploading" (the task
// renews the lease), so a second share finds it and starts nothing; its end
// is stored once, and no media file is uploaded twice.
TEST_F(TaskHandlers, ALongUploadKeepsItsJobPastTheLease) {
  internal::dao::DaoOptions o;
  o.share_job_lease = 1s;
  internal::dao::Dao store(nullptr, redis_, nullptr, o);
  auto helper = std::make_shared<internal::helper::Helper>(
      tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), store);
  auto c = internal::tasks::newTaskMux(helper, Ops({}, 3500ms));
  ShareDatum job = Datum(1, 2);
  ASSERT_TRUE(*store.CreateShareRecord(Key(), job));
  ASSERT_FALSE(job.JobID.empty());
  Task t;
  t.id = "task-1";
  t.payload = Payload(job);

  Status result;
  std::thread worker([&] { result = c->UploadFile(Context::Background(), t); });
  int reads = 0;
  std::string vanished;
  for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until; ++reads) {
    std::optional<ShareDatum> seen;
    if (!store.GetShareRecord(Key(), seen) || !seen) {
      vanished = "the job vanished after " + std::to_string(reads) + " reads";
      break;
    }
    if (reads > 0) {
      EXPECT_EQ(seen->Status, 2);
    }
    ShareDatum again = Datum(1, 2);
    EXPECT_FALSE(*store.CreateShareRecord(Key(), again)) << "a second share made a job";
    std::this_thread::sleep_for(200ms);
  }
  // Joined before anything ends the test: leaving with the upload running
  // would end the program.
  worker.join();
  ASSERT_EQ(vanished, "");
  ASSERT_TRUE(result) << result.error().Text();
  auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Status, 3);
  EXPECT_EQ(stored->JobID, job.JobID);
  std::lock_guard lock(mu_);
  std::set<std::int64_t> media;
  for (const auto& u : uploads_) EXPECT_TRUE(media.insert(u.media_id).second) << "media " << u.media_id << " twice";
  EXPECT_EQ(media, (std::set<std::int64_t>{1, 2}));
}

// The job a user started after an earlier one of the same course vanished
// is neither finished by the earlier task nor taken by its retry.
TEST_F(TaskHandlers, AnEarlierTaskLeavesALaterJobOfTheSameCourseAlone) {
  ShareDatum first = Datum(1, 1);
  ASSERT_TRUE(*dao_->CreateShareRecord(Key(), first));
  ShareDatum later = Datum(1, 2);
  auto ops = Ops({}, 0ms);
  auto upload = ops.upload_media;
  ops.upload_media = [&, upload](const Context& ctx, std::int64_t user, const std::string& token, std::int64_t media,
                                 const std::string& path) -> Status {
    // Meanwhile the first job is gone and the user shares again.
    EXPECT_TRUE(redis_->Del({Key(), internal::dao::ShareJobRunnerKey(Key())}));
    EXPECT_TRUE(*dao_->CreateShareRecord(Key(), later));
    return upload(ctx, user, token, media, path);
  };
  auto c = internal::tasks::newTaskMux(helper_, ops);
  Task t;
  t.id = "task-1";
  t.payload = Payload(first);
  ASSERT_TRUE(c->UploadFile(Context::Background(), t));
  auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->JobID, later.JobID);
  EXPECT_EQ(stored->Status, 1);

  // The earlier task run again (a retry) does not take the later job.
  t.retried = 1;
  ASSERT_TRUE(c->UploadFile(Context::Background(), t));
  EXPECT_EQ(UploadCount(), 1u);
  EXPECT_EQ(Stored()->Status, 1);
}

TEST_F(TaskHandlers, AnUploadThatThrowsStillEndsItsJob) {
  auto ops = Ops({}, 0ms);
  ops.upload_media = [](const Context&, std::int64_t, const std::string&, std::int64_t media,
                        const std::string&) -> Status {
    if (media == 2) throw std::runtime_error("drive client broke");
    return {};
  };
  auto c = internal::tasks::newTaskMux(helper_, ops);
  Task t = Queued(3);
  // Detached: a handler that never returns fails the test instead of hanging it.
  auto done = std::make_shared<std::promise<Status>>();
  auto run = done->get_future();
  std::thread([c, t, done] { done->set_value(c->UploadFile(Context::Background(), t)); }).detach();
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "the handler waits for a result that never comes";
  auto st = run.get();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("drive client broke"), std::string::npos) << st.error().Text();
  auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Status, 4);
}

TEST_F(TaskHandlers, OnlyTheTaskThatTookAJobRunsItAgain) {
  std::set<std::int64_t> uploaded = {1};
  auto ops = Ops({}, 0ms);
  ops.uploaded_media = [&](std::int64_t user, const std::vector<std::int64_t>& ids) {
    EXPECT_EQ(user, 5);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
    return framework::errors::Result<std::set<std::int64_t>>(uploaded);
  };
  auto c = internal::tasks::newTaskMux(helper_, ops);
  Task t = Queued(3, "task-a");
  // Task a took the job, then its run ended without a final status (a
  // shutdown handed it back).
  ASSERT_EQ(*dao_->ClaimShareRecord(Key(), Datum(1, 3), "task-a"), internal::dao::ShareClaim::kTaken);

  // Another task with the same job (a second enqueue) leaves it alone.
  Task other = t;
  other.id = "task-b";
  EXPECT_TRUE(c->UploadFile(Context::Background(), other));
  EXPECT_EQ(UploadCount(), 0u);
  EXPECT_EQ(Stored()->Status, 2);

  // Task a itself resumes it, leaving out what is on the drive already.
  ASSERT_TRUE(c->UploadFile(Context::Background(), t));
  EXPECT_EQ(Stored()->Status, 3);
  std::lock_guard lock(mu_);
  ASSERT_EQ(uploads_.size(), 2u);
  EXPECT_NE(uploads_[0].media_id, 1);
  EXPECT_NE(uploads_[1].media_id, 1);
}

TEST_F(TaskHandlers, AJobNoLongerStoredUploadsNothing) {
  auto c = internal::tasks::newTaskMux(helper_, Ops({}, 0ms));
  Task t;
  t.id = "task-1";
  t.payload = Payload(Datum(1, 2));
  EXPECT_TRUE(c->UploadFile(Context::Background(), t));
  EXPECT_EQ(UploadCount(), 0u);
  EXPECT_FALSE(Stored());
}

TEST_F(TaskHandlers, StatusesOtherThanQueuedCompleteAtOnceAndStoreNothing) {
  auto c = internal::tasks::newTaskMux(helper_, Ops({}, 0ms));
  for (std::int64_t status : {2, 3, 4, 0}) {
    Task t;
    t.payload = Payload(Datum(status, 2));
    EXPECT_TRUE(c->UploadFile(Context::Background(), t)) << status;
  }
  EXPECT_FALSE(Stored());
  EXPECT_EQ(UploadCount(), 0u);
}

TEST_F(TaskHandlers, AllUploadedOrNothingToUploadIsDone) {
  auto c = internal::tasks::newTaskMux(helper_, Ops({}, 10ms));
  for (int medias : {0, 3}) {
    Task t = Queued(medias);
    ASSERT_TRUE(c->UploadFile(Context::Background(), t)) << medias;
    auto stored = Stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Status, 3);
    EXPECT_EQ(stored->Reason, "");
  }
  EXPECT_EQ(UploadCount(), 3u);
}

TEST_F(TaskHandlers, UndecodablePayloadsFailTheTask) {
  auto c = internal::tasks::newTaskMux(helper_, Ops({}, 0ms));
  Task t;
  t.payload = R"({"status":"one","access_token":"leak-me"})";
  testsupport::LogCapture log;
  EXPECT_FALSE(c->UploadFile(Context::Background(), t));
  EXPECT_FALSE(
      c->RefreshBaiduToken(Context::Background(), WithPayload(R"({"refresh_token":"leak-me","user_id":"nine"})")));
  EXPECT_FALSE(c->RefreshBasicToken(Context::Background(), WithPayload("[]")));
  EXPECT_EQ(log.Count("leak-me"), 0) << log.All();
  EXPECT_FALSE(Stored());
}

TEST_F(TaskHandlers, TokenRefreshesPassTheirFieldsAndLogNoTokens) {
  internal::tasks::Operations ops;
  std::vector<std::string> calls;
  ops.refresh_baidu_token = [&](const Context&, std::int64_t user, const std::string& refresh) -> Status {
    calls.push_back(std::to_string(user) + " " + refresh);
    return {};
  };
  ops.refresh_basic_token = [&](const Context&, const std::string& token, const std::string& basic) -> Status {
    calls.push_back(token + " " + basic);
    return Fail("sso away");
  };
  auto c = internal::tasks::newTaskMux(helper_, ops);
  testsupport::LogCapture log;
  EXPECT_TRUE(c->RefreshBaiduToken(Context::Background(), WithPayload(R"({"refresh_token":"rt-secret","user_id":9})")));
  auto st = c->RefreshBasicToken(
      Context::Background(),
      WithPayload(R"({"token":"site-secret","expire":7,"user":{"id":3,"basic_token":"bt-secret","name":"Li"}})"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "sso away");
  EXPECT_EQ(calls, (std::vector<std::string>{"9 rt-secret", "site-secret bt-secret"}));
  EXPECT_EQ(log.Count("refresh token: {RefreshToken: UserId:9}"), 1) << log.All();
  EXPECT_EQ(log.Count({"refresh basic token: {Token: Expire:7", "User:{ID:3 BasicToken: ", "UserName:Li"}), 1);
  EXPECT_EQ(log.Count("secret"), 0);
}

// Through the queue: an upload task enqueued with a group name reaches its
// handler; a type without handler fails.
TEST_F(TaskHandlers, WorkerHandlesEnqueuedTasksByType) {
  internal::tasks::WatcherOptions o;
  o.server = tqtest::FastServer(options_, 2);
  o.hooks = false;
  o.refresh = [](const Context&) { return Status{}; };
  o.operations = Ops({}, 0ms);
  internal::tasks::TaskWatcher tw(helper_, o);
  ASSERT_TRUE(tw.Init());
  tw.Run();
  ASSERT_TRUE(dao_->SaveShareRecord(Key(), Datum(1, 2)));
  Enqueue(internal::dao::kTaskUserBaiduUploadFile, Payload(Datum(1, 2)), 0ms, 1, internal::dao::kGroupNetdiskUpload);
  auto unknown = Enqueue("task:unknown", "{}", 0ms, 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    auto s = Stored();
    return s && s->Status == 3;
  }));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Counts().archived == 1; }));
  EXPECT_NE(Info(unknown).last_error.find("handler not found"), std::string::npos);
  EXPECT_FALSE(tw.IsStopped());
  EXPECT_TRUE(tw.Stop());
  EXPECT_TRUE(tw.IsStopped());
  tw.Close();
}

// The child side of the shutdown test: a worker whose upload never ends,
// shut down by SIGTERM the way the application does it.
TEST(TaskWorkerChild, ShutdownDuringUpload) {
  const char* prefix = std::getenv(kChildPrefixEnv);
  if (prefix == nullptr) GTEST_SKIP() << "runs only as the child of SigtermHandsARunningUploadBack";
  framework::app::BlockSignals();
  tools::taskqueue::Options qo{tqtest::SharedEndpoint(), prefix};
  auto redis = std::make_shared<tools::db::RedisClient>(qo.endpoint, tools::db::RedisOptions{});
  internal::dao::Dao dao(nullptr, redis, nullptr, {});
  auto helper = std::make_shared<internal::helper::Helper>(
      tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), dao);
  internal::tasks::WatcherOptions o;
  o.server = tqtest::FastServer(qo, 1);
  o.refresh = [](const Context&) { return Status{}; };
  o.operations.upload_media = [&](const Context&, std::int64_t, const std::string&, std::int64_t,
                                  const std::string&) -> Status {
    (void)redis->Set(std::string(prefix) + "child-uploading", "1");
    for (;;) std::this_thread::sleep_for(1s);  // the drive client cannot be interrupted
  };
  auto tw = std::make_shared<internal::tasks::TaskWatcher>(helper, o);
  ASSERT_TRUE(tw->Init());
  tw->Run();
  framework::app::WaitShutdownSignal();
  framework::app::RunShutdownHooks(3s);
  std::_Exit(0);
}

TEST_F(TaskHandlers, SigtermHandsARunningUploadBackWithoutSpendingItsRetry) {
  ASSERT_TRUE(dao_->SaveShareRecord(Key(), Datum(1, 1)));
  auto id = Enqueue(internal::dao::kTaskUserBaiduUploadFile, Payload(Datum(1, 1)), 0ms, 1);
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto child = testsupport::Spawn({self, "--gtest_filter=TaskWorkerChild.ShutdownDuringUpload"},
                                  {std::string(kChildPrefixEnv) + "=" + options_.prefix});
  bool uploading =
      testsupport::WaitUntil([&] { return redis_->Get(options_.prefix + "child-uploading").value_or("") == "1"; }, 20s);
  ::kill(child.pid, SIGTERM);
  auto end = testsupport::Wait(child);
  ASSERT_TRUE(uploading) << child.Out() << child.Err();
  EXPECT_EQ(end.status, 0) << end.err;
  auto info = Info(id);
  EXPECT_EQ(info.state, "pending");
  EXPECT_EQ(info.task.retried, 0);
  // The job stays at "uploading" until the task runs again.
  auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Status, 2);
}

}  // namespace
