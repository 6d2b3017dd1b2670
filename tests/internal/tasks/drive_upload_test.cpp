// The upload job through the business layer against the fake cloud drive:
// a media file that cannot be uploaded fails the job, and the job's life from
// its start to its end through the handler.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "framework/utils/json/json.h"
#include "internal/dao/redis_keys.h"
#include "internal/helper/record_fixture.h"
#include "internal/tasks/comsumer.h"
#include "support/subprocess.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DriveUpload : public recordtest::RecordsTest {};

TEST_P(DriveUpload, SecondMediaFailsJobFailsWithItsTextOthersLandLater) {
  drive_.AddAccessToken("acc");
  drive_.SetDelay("upload", 300ms);
  auto c = SaveCourse("U1", {"a.mp4", "b.mp4", "c.mp4"});
  recordtest::WriteFile(c.Medias[0].Path, std::string(1000, 'a'));
  recordtest::WriteFile(c.Medias[2].Path, std::string(1000, 'c'));
  // The second file's stored path leads out of the FTP tree: refused at once.
  const fs::path outside = fs::temp_directory_path() / daotest::UniqueName("stelvo_out") / "b.mp4";
  recordtest::WriteFile(outside, "secret");

  internal::model::ShareDatum d;
  d.Status = 1;
  d.AccessToken = "acc";
  d.RecordSN = "U1";
  d.UserId = user_.ID;
  d.Medias = {
      {c.Medias[0].ID, c.Medias[0].Path}, {c.Medias[1].ID, outside.string()}, {c.Medias[2].ID, c.Medias[2].Path}};
  framework::json::Json j = d;
  tools::taskqueue::Task t;
  t.id = "t1";
  t.payload = framework::json::Dump(j);
  ASSERT_TRUE(dao_->SaveShareRecord(internal::dao::ShareJobKey("U1", user_.ID), d));

  std::shared_ptr<internal::helper::Helper> helper(helper_.get(), [](internal::helper::Helper*) {});
  auto consumer = internal::tasks::newTaskMux(helper);
  auto st = consumer->UploadFile(tools::request::Context::Background(), t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "media not found");
  // The job ends once the other two uploads have landed.
  EXPECT_TRUE(drive_.FileByPath("/Quarnis/rec_U1/a.mp4"));
  EXPECT_TRUE(drive_.FileByPath("/Quarnis/rec_U1/c.mp4"));
  std::optional<internal::model::ShareDatum> stored;
  ASSERT_TRUE(dao_->GetShareRecord(internal::dao::ShareJobKey("U1", user_.ID), stored));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Status, 4);
  EXPECT_EQ(stored->Reason, "media not found");
  fs::remove_all(outside.parent_path());
}

// A refresh that runs after the access token ran out (the host was off)
// still renews the binding; after an unbind it stores nothing.
TEST_P(DriveUpload, ALateRefreshRenewsTheBindingAndAnUnbindEndsIt) {
  drive_.AddRefreshToken("ref-late");
  tools::netdisk::Oauth2Response bound;
  bound.AccessToken = "acc-late";
  bound.RefreshToken = "ref-late";
  bound.ExpiresIn = 2;  // a short access token, so the test waits little
  ASSERT_TRUE(dao_->SetBaiduToken(user_.ID, bound));
  std::this_thread::sleep_for(2500ms);  // the access token has run out

  std::shared_ptr<internal::helper::Helper> helper(helper_.get(), [](internal::helper::Helper*) {});
  auto consumer = internal::tasks::newTaskMux(helper);
  auto refresh = [&](const std::string& refresh_token) {
    tools::taskqueue::Task t;
    t.payload = fmt::format(R"({{"refresh_token":"{}","user_id":{}}})", refresh_token, user_.ID);
    return consumer->RefreshBaiduToken(tools::request::Context::Background(), t);
  };
  ASSERT_TRUE(refresh("ref-late"));
  auto renewed = dao_->GetBaiduToken(user_.ID);
  ASSERT_TRUE(renewed) << "the binding is gone: " << renewed.error().Text();
  EXPECT_NE(renewed->RefreshToken, "ref-late");
  EXPECT_TRUE(drive_.AccessTokenValid(renewed->AccessToken));

  ASSERT_TRUE(dao_->DelBaiduToken(user_.ID));
  ASSERT_TRUE(refresh(renewed->RefreshToken));
  auto gone = dao_->GetBaiduToken(user_.ID);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "redis: nil");
}

class ShareJobLife : public recordtest::RecordsTest {
 protected:
  void SetUp() override {
    recordtest::RecordsTest::SetUp();
    if (HasFatalFailure()) return;
    BindDrive();
    if (HasFatalFailure()) return;
    helper_shared_ = std::shared_ptr<internal::helper::Helper>(helper_.get(), [](internal::helper::Helper*) {});
  }
  void TearDown() override {
    if (dao_) {
      (void)dao_->DelBaiduToken(user_.ID);
      const auto key = internal::dao::ShareJobKey("S1", user_.ID);
      (void)dao_->Redis().Del({key, internal::dao::ShareJobRunnerKey(key)});
    }
    recordtest::RecordsTest::TearDown();
  }
  // The upload tasks queued so far, as the worker would receive them.
  std::vector<tools::taskqueue::Task> UploadTasks() {
    std::vector<tools::taskqueue::Task> out;
    for (const auto& call : queue_->Calls()) {
      if (call.type != "task:user:baidu:upload_file") continue;
      tools::taskqueue::Task t;
      t.id = "task-" + std::to_string(out.size() + 1);
      t.payload = call.payload;
      out.push_back(std::move(t));
    }
    return out;
  }
  std::int64_t Status(const std::string& sn) {
    auto s = helper_->ShareStatus(recordtest::WithUser(user_), {sn});
    EXPECT_TRUE(s) << s.error().Text();
    return s ? s->Status : -1;
  }
  std::shared_ptr<internal::helper::Helper> helper_shared_;
};

TEST_P(ShareJobLife, TwoStartsAtOnceQueueOneJob) {
  recordtest::WriteFile(SaveCourse("S1", {"a.mp4"}).Medias[0].Path, "a");
  std::vector<std::thread> clicks;
  std::atomic<int> answered_queued{0};
  for (int i = 0; i < 4; ++i) {
    clicks.emplace_back([&] {
      auto r = helper_->ShareCourse(recordtest::WithUser(user_), {"S1", 0});
      if (r && r->Status == 1) ++answered_queued;
    });
  }
  for (auto& t : clicks) t.join();
  EXPECT_EQ(answered_queued.load(), 4);
  EXPECT_EQ(UploadTasks().size(), 1u);
}

TEST_P(ShareJobLife, AnotherSpellingOfTheCourseFindsTheSameJob) {
  auto c = SaveCourse("S1", {"a.mp4"});
  recordtest::WriteFile(c.Medias[0].Path, std::string(100, 'a'));
  // MariaDB's collation finds "S1" for "s1"; the job is the course's.
  auto started = helper_->ShareCourse(recordtest::WithUser(user_), {"s1", 0});
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(started->Status, 1);
  auto again = helper_->ShareCourse(recordtest::WithUser(user_), {"S1", 0});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Status, 1);
  auto tasks = UploadTasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(Status("s1"), 1);

  auto consumer = internal::tasks::newTaskMux(helper_shared_);
  ASSERT_TRUE(consumer->UploadFile(tools::request::Context::Background(), tasks[0]));
  auto done = helper_->ShareStatus(recordtest::WithUser(user_), {"s1"});
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->Status, 3);
  EXPECT_EQ(done->Path, "/Quarnis/rec_S1/a.mp4");
  EXPECT_EQ(Status("S1"), 0);
  EXPECT_EQ(Status("no-such-course"), 0);
}

TEST_P(ShareJobLife, AFailedJobNeverUploadsAMediaTwiceAtOnce) {
  auto c = SaveCourse("S1", {"a.mp4", "b.mp4", "c.mp4"});
  // Uploads that take a while and count how many run per media file; "b"
  // fails the first time.
  std::mutex mu;
  std::map<std::int64_t, int> running, most;
  std::map<std::int64_t, int> runs;
  internal::tasks::Operations ops;
  ops.upload_media = [&](const tools::request::Context& ctx, std::int64_t user, const std::string& token,
                         std::int64_t media, const std::string& path) -> framework::errors::Status {
    int run = 0;
    {
      std::lock_guard lock(mu);
      run = ++runs[media];
      most[media] = std::max(most[media], ++running[media]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(media == c.Medias[1].ID ? 0 : 300));
    framework::errors::Status st = framework::errors::Fail("quota");
    if (media != c.Medias[1].ID || run > 1) st = helper_->UploadMedia(ctx, user, token, media, path);
    std::lock_guard lock(mu);
    --running[media];
    return st;
  };
  for (const auto& m : c.Medias) recordtest::WriteFile(m.Path, "x");
  auto consumer = internal::tasks::newTaskMux(helper_shared_, ops);

  ASSERT_EQ(helper_->ShareCourse(recordtest::WithUser(user_), {"S1", 0})->Status, 1);
  auto first = UploadTasks().at(0);
  ASSERT_FALSE(consumer->UploadFile(tools::request::Context::Background(), first));
  // The failure is read, and the user starts again before the queue retries.
  EXPECT_EQ(Status("S1"), 4);
  ASSERT_EQ(helper_->ShareCourse(recordtest::WithUser(user_), {"S1", 0})->Status, 1);
  auto second = UploadTasks().at(1);
  first.retried = 1;
  std::thread retry([&] { (void)consumer->UploadFile(tools::request::Context::Background(), first); });
  (void)consumer->UploadFile(tools::request::Context::Background(), second);
  retry.join();

  EXPECT_EQ(Status("S1"), 3);
  std::lock_guard lock(mu);
  for (const auto& m : c.Medias) {
    EXPECT_EQ(most[m.ID], 1) << m.Path;
  }
  // What the first run put on the drive is not uploaded again.
  EXPECT_EQ(runs[c.Medias[0].ID], 1);
  EXPECT_EQ(runs[c.Medias[1].ID], 2);
  EXPECT_EQ(runs[c.Medias[2].ID], 1);
}

INSTANTIATE_TEST_SUITE_P(MySql, ShareJobLife, ::testing::Values("mysql"));

INSTANTIATE_TEST_SUITE_P(MySql, DriveUpload, ::testing::Values("mysql"));

}  // namespace
