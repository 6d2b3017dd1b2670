// Upload jobs of a course to the user's cloud drive: the start, the progress,
// the choice of media and the upload of one file against the fake drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/utils/json/json.h"
#include "internal/dao/redis_keys.h"
#include "record_fixture.h"
#include "support/log_capture.h"

namespace {

using internal::model::ShareDatum;
using recordtest::RecordsTest;
using recordtest::WithUser;
using recordtest::WriteFile;
namespace fs = std::filesystem;

// Each job lives in Redis under a key made of the course number and the user's ID, so the helpers
// below reach the same entry that ShareCourse and ShareStatus use. The tests plant or inspect jobs
// there and read the queue's recorded calls to see what was started.
class ShareTest : public RecordsTest {
 protected:
  std::string Key(const std::string& sn) const { return internal::dao::ShareJobKey(sn, user_.ID); }
  // Plants a job directly, without a call to ShareCourse. The access token and the media list keep
  // their defaults, so this only suits tests that look at the status and the reason. A failed
  // ASSERT here leaves this helper, not the calling test.
  void Store(const std::string& sn, std::int64_t status, std::string reason = {}) {
    ShareDatum d;
    d.Status = status;
    d.Reason = std::move(reason);
    d.RecordSN = sn;
    ASSERT_TRUE(dao_->SaveShareRecord(Key(sn), d));
  }
  // An empty result means that no job is stored; a read that fails is reported by the EXPECT
  // instead.
  std::optional<ShareDatum> Stored(const std::string& sn) {
    std::optional<ShareDatum> d;
    EXPECT_TRUE(dao_->GetShareRecord(Key(sn), d));
    return d;
  }
  std::size_t UploadTasks() {
    std::size_t n = 0;
    // The comparison adds 1 or 0, so tasks of other types on the queue do not count.
    for (const auto& call : queue_->Calls()) n += call.type == "task:user:baidu:upload_file";
    return n;
  }
  // Only the key of S1 is deleted, so a test that stores a job under another number has to remove
  // it itself. The check covers a run in which dao_ was never set.
  void TearDown() override {
    if (dao_) {
      (void)dao_->DelBaiduToken(user_.ID);
      (void)dao_->Redis().Del({Key("S1")});
    }
    RecordsTest::TearDown();
  }
};

TEST_P(ShareTest, NewJobIsStoredQueuedAndEnqueuedWithTheMissingMedia) {
  BindDrive();
  auto c = SaveCourse("S1", {"a.mp4", "b.mp4"});
  // The fake drive hands out the file's ID, and the upload row must carry that same ID. This pair
  // makes a.mp4 count as present, which leaves b.mp4 as the only medium of the job.
  auto fs_id = drive_.AddFile("/Quarnis/rec_S1/a.mp4", 5, "md5");
  SaveUpload(c.Medias[0].ID, user_.ID, std::to_string(fs_id), "/Quarnis/rec_S1/a.mp4");

  auto resp = helper_->ShareCourse(WithUser(user_), {"S1", 0});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->Status, 1);
  auto job = Stored("S1");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Status, 1);
  EXPECT_EQ(job->AccessToken, "acc");
  EXPECT_EQ(job->RecordSN, "S1");
  EXPECT_EQ(job->UserId, user_.ID);
  ASSERT_EQ(job->Medias.size(), 1u);
  EXPECT_EQ(job->Medias[0].ID, c.Medias[1].ID);
  // This must stay an ASSERT: back() on an empty call list below would be undefined.
  ASSERT_EQ(UploadTasks(), 1u);
  auto payload = framework::json::Decode<ShareDatum>(queue_->Calls().back().payload);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->Medias[0].Path, c.Medias[1].Path);

  // While the job waits or runs, it is answered and nothing new starts.
  for (std::int64_t status : {1, 2}) {
    // Overwrites the job with one that waits (1), then with one that runs (2).
    Store("S1", status);
    auto again = helper_->ShareCourse(WithUser(user_), {"S1", 0});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Status, status);
  }
  // The one task is still that of the first start.
  EXPECT_EQ(UploadTasks(), 1u);
}

TEST_P(ShareTest, NothingToUploadAnswersDoneAndStoresNothing) {
  BindDrive();
  auto c = SaveCourse("S1", {"a.mp4"});
  auto fs_id = drive_.AddFile("/Quarnis/rec_S1/a.mp4", 5, "md5");
  SaveUpload(c.Medias[0].ID, user_.ID, std::to_string(fs_id), "/Quarnis/rec_S1/a.mp4");
  auto resp = helper_->ShareCourse(WithUser(user_), {"S1", 0});
  ASSERT_TRUE(resp) << resp.error().Text();
  // Status 3 is answered directly and no job is written, which is why the status request below
  // finds none and reports 0.
  EXPECT_EQ(resp->Status, 3);
  EXPECT_FALSE(Stored("S1"));
  EXPECT_EQ(UploadTasks(), 0u);
  auto status = helper_->ShareStatus(WithUser(user_), {"S1"});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Status, 0);
}

TEST_P(ShareTest, AFinishedJobIsAnsweredOnceWithItsNetPaths) {
  auto c = SaveCourse("S1", {"a.mp4", "b.mp4"});
  SaveUpload(c.Medias[0].ID, user_.ID, "1", "/Quarnis/rec_S1/a.mp4");
  SaveUpload(c.Medias[1].ID, user_.ID, "2", "/Quarnis/rec_S1/b.mp4");
  // The same medium uploaded by another user; its path must not show up in this user's answer.
  SaveUpload(c.Medias[1].ID, user_.ID + 1, "3", "/Quarnis/other/b.mp4");
  Store("S1", 3);
  auto done = helper_->ShareStatus(WithUser(user_), {"S1"});
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->Status, 3);
  // The paths are joined by a full-width comma, not the ASCII one.
  EXPECT_EQ(done->Path, "/Quarnis/rec_S1/a.mp4，/Quarnis/rec_S1/b.mp4");
  // The first answer consumed the finished job, so the same question now reports none.
  auto after = helper_->ShareStatus(WithUser(user_), {"S1"});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Status, 0);
  EXPECT_EQ(after->Path, "");

  // A job that does not decode fails the status, but counts as none for a new start.
  ASSERT_TRUE(dao_->Redis().Set(Key("S1"), "{not json"));
  EXPECT_FALSE(helper_->ShareStatus(WithUser(user_), {"S1"}));
  auto start = helper_->ShareCourse(WithUser(user_), {"S1", 0});
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().Text(), "redis: nil");  // no drive bound
}

TEST_P(ShareTest, AFailedEnqueueOrThreadMarksTheJobFailed) {
  BindDrive();
  SaveCourse("S1", {"a.mp4"});
  // The capture has to exist before the call whose log line it counts.
  testsupport::LogCapture logs;
  queue_->FailWith("queue down");
  auto resp = helper_->ShareCourse(WithUser(user_), {"S1", 0});
  ASSERT_TRUE(resp) << resp.error().Text();
  // The caller still hears 1; the failed enqueue only shows in the stored job, which the next
  // status request reads as 4 with the queue's error as its reason.
  EXPECT_EQ(resp->Status, 1);
  EXPECT_EQ(logs.Count({"create upload task failed, err: queue down"}), 1);
  // This read also clears the failed job. If it stayed, the ShareCourse call further down would
  // answer "queue down" instead of trying a new start.
  auto status = helper_->ShareStatus(WithUser(user_), {"S1"});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Status, 4);
  EXPECT_EQ(status->Reason, "queue down");

  // No thread at all: the caller learns it at once and can start again.
  auto no_thread = Options();
  // Refuses without running the function it is given, so the upload work never begins.
  no_thread.spawn = [](std::function<void()>) -> framework::errors::Status {
    return framework::errors::Fail("no thread");
  };
  MakeHelper(std::move(no_thread));
  auto refused = helper_->ShareCourse(WithUser(user_), {"S1", 0});
  ASSERT_TRUE(refused) << refused.error().Text();
  EXPECT_EQ(refused->Status, 4);
  EXPECT_EQ(refused->Reason, "no thread");
  // The refusal is stored as well as answered, so a later status request would see it too.
  auto job = Stored("S1");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Status, 4);
}

TEST_P(ShareTest, AMissingDriveIsReportedOnlyAfterTheCourseAndTheStoredJob) {
  auto start = [&] { return helper_->ShareCourse(WithUser(user_), {"S1", 0}); };
  // No drive bound and no course: the course's error, not the drive's.
  auto no_course = start();
  ASSERT_FALSE(no_course);
  // Only the difference from the drive's error is pinned, not the wording of the course's error.
  EXPECT_NE(no_course.error().Text(), "redis: nil");

  // A job still running is answered whatever the binding.
  SaveCourse("S1", {"a.mp4"});
  Store("S1", 2);
  auto running = start();
  ASSERT_TRUE(running) << running.error().Text();
  EXPECT_EQ(running->Status, 2);

  // A failed job is answered once with its reason, then a new one may start.
  Store("S1", 4, "quota exceeded");
  auto failed = start();
  ASSERT_TRUE(failed) << failed.error().Text();
  EXPECT_EQ(failed->Status, 4);
  EXPECT_EQ(failed->Reason, "quota exceeded");
  EXPECT_FALSE(Stored("S1"));

  // The failed job is gone, so this call gets as far as the drive's token and fails there. It must
  // leave no job behind, or the start after binding would be answered from it.
  auto unbound = start();
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().Text(), "redis: nil");
  EXPECT_FALSE(Stored("S1"));

  BindDrive();
  auto fresh = start();
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(fresh->Status, 1);
  EXPECT_EQ(UploadTasks(), 1u);
}

TEST_P(ShareTest, ShareNeedsTheUser) {
  auto c = tools::api::Context::Detached();
  auto share = helper_->ShareCourse(c, {"S1", 0});
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error().Text(), "user not found");
  EXPECT_FALSE(helper_->ShareStatus(c, {"S1"}));
}

TEST_P(ShareTest, MediaAreChosenUnlessTheDriveStillHoldsTheirFile) {
  // The helper is called directly with this token and no drive is bound, so the fake has to be
  // told to accept it.
  drive_.AddAccessToken("acc");
  auto kept = drive_.AddFile("/Quarnis/r/kept.mp4", 5, "md5");
  // These media are never saved; indexes 0 to 4 carry the IDs 1 to 5.
  std::vector<internal::model::Media> medias(5);
  for (int i = 0; i < 5; ++i) {
    medias[i].ID = i + 1;
    medias[i].Path = "/ftp/r/" + std::to_string(i);
  }
  auto upload = [](std::string fsid) {
    internal::model::Upload u;
    u.Fsid = std::move(fsid);
    return u;
  };
  // 1: never uploaded; 2: no file id; 3: the drive check fails; 4: still
  // on the drive; 5: gone from the drive.
  medias[1].Uploads = {upload("")};
  medias[2].Uploads = {upload("12345")};
  medias[3].Uploads = {upload(std::to_string(kept))};
  medias[4].Uploads = {upload("99999")};
  // Media 1 and 2 have no file ID to look up, so the first filemetas request is the one for medium
  // 3. Media 4 and 5 are then answered from the files the fake really holds.
  drive_.Script("filemetas", fakes::netdisk::Reply::Errno(-9, "file does not exist"));  // the first check
  testsupport::LogCapture logs;
  auto datum = helper_->medias2ShareDatum(WithUser(user_), "acc", medias);
  EXPECT_EQ(datum.Status, 1);
  std::vector<std::int64_t> chosen;
  for (const auto& m : datum.Medias) chosen.push_back(m.ID);
  // A check that fails counts as missing: medium 3 is uploaded again rather than left out.
  EXPECT_THAT(chosen, ::testing::ElementsAre(1, 2, 3, 5));
  EXPECT_EQ(datum.Medias[0].Path, "/ftp/r/0");
  // Medium 5 is merely absent, which is not logged as a failed check.
  EXPECT_EQ(logs.Count({"check file exists failed, err: "}), 1);
}

TEST_P(ShareTest, UploadPutsTheFileUnderItsFolderAndRecordsIt) {
  drive_.AddAccessToken("acc");
  auto c = SaveCourse("S1", {"x.mp4"});
  // The drive path keeps just the last folder and the file name: deep/a_b_c_d_7/x.mp4 becomes
  // /Quarnis/a_b_c_d_7/x.mp4.
  fs::path file = ftp_root_ / "deep" / "a_b_c_d_7" / "x.mp4";
  WriteFile(file, std::string(1000, 'v'));
  ASSERT_TRUE(helper_->UploadMedia({}, user_.ID, "acc", c.Medias[0].ID, file.string()));
  auto stored = drive_.FileByPath("/Quarnis/a_b_c_d_7/x.mp4");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size, 1000u);
  auto course = dao_->RecordDetailWithUpload(user_.ID, "S1");
  ASSERT_TRUE(course);
  ASSERT_EQ(course->Medias[0].Uploads.size(), 1u);
  EXPECT_EQ(course->Medias[0].Uploads[0].Fsid, std::to_string(stored->fs_id));
  EXPECT_EQ(course->Medias[0].Uploads[0].NetPath, "/Quarnis/a_b_c_d_7/x.mp4");

  // Outside the FTP tree nothing is read or sent.
  fs::path outside = fs::temp_directory_path() / daotest::UniqueName("stelvo_out") / "x.mp4";
  WriteFile(outside, "secret");
  // Drops the requests of the first upload, so that the empty log below speaks for the refused one
  // alone.
  drive_.ClearLog();
  auto refused = helper_->UploadMedia({}, user_.ID, "acc", c.Medias[0].ID, outside.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "media not found");
  EXPECT_TRUE(drive_.Requests().empty());
  fs::remove_all(outside.parent_path());
}

INSTANTIATE_TEST_SUITE_P(MySql, ShareTest, ::testing::Values("mysql"));

}  // namespace
