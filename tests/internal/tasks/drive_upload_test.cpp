// The upload job through the business layer's real upload against the fake
// cloud drive: one media file that cannot be uploaded fails the job while
// the others are still on their way.
#include <gtest/gtest.h>

#include "framework/utils/json/json.h"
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
  t.payload = framework::json::Dump(j);

  std::shared_ptr<internal::helper::Helper> helper(helper_.get(), [](internal::helper::Helper*) {});
  auto consumer = internal::tasks::newTaskMux(helper);
  auto st = consumer->UploadFile(tools::request::Context::Background(), t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "media not found");
  std::optional<internal::model::ShareDatum> stored;
  ASSERT_TRUE(dao_->GetShareRecord(internal::tasks::ShareKey("U1", user_.ID), stored));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Status, 4);
  EXPECT_EQ(stored->Reason, "media not found");
  consumer.reset();

  // The two other uploads finish afterwards, into a result queue that is
  // still theirs, and reach the drive.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return drive_.FileByPath("/Quarnis/rec_U1/a.mp4") && drive_.FileByPath("/Quarnis/rec_U1/c.mp4"); }));
  std::this_thread::sleep_for(300ms);  // their uploads are recorded after the drive answered
  fs::remove_all(outside.parent_path());
}

INSTANTIATE_TEST_SUITE_P(MySql, DriveUpload, ::testing::Values("mysql"));

}  // namespace
