// The catalogue operations of the business layer: list items, pages, media
// addresses, the name change and the media download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/helper/course_reach.h"
#include "record_fixture.h"

namespace {

using internal::helper::Helper;
using internal::model::Course;
using internal::model::Media;
using recordtest::RecordsTest;
using recordtest::WithUser;
using recordtest::WriteFile;
namespace fs = std::filesystem;

// Checks what a signed-in user can list, read, rename and download. The conversion of a course to
// a list item is tested alone; the other tests seed rows with SaveCourse and SaveUpload, and files
// with WriteFile, then call helper_ with a context from WithUser. The serial number and privilege
// in that context decide which courses are reached. A download needs both a media row and a file
// that really lies under the FTP root, so its tests prepare both.
TEST(CourseToResp, CarriesTheCourseAndTheShareOfUploadedMedia) {
  Course c;
  c.SN = "S1";
  c.Classroom = "Room 101";
  c.Name = "Physics";
  c.State = 1;
  c.MediasCount = 3;
  c.StartedAt = framework::tools::LocalTime(2024, 5, 6, 8, 0, 0);
  c.CreatedAt = framework::tools::LocalTime(2024, 5, 6, 9, 15, 30);
  auto item = Helper::courseToResp(c);
  EXPECT_EQ(item.RecordID, "S1");
  EXPECT_EQ(item.School, "Room 101");
  EXPECT_EQ(item.Title, "");
  EXPECT_EQ(item.CourseName, "Physics");
  EXPECT_EQ(item.Del, 1);
  EXPECT_EQ(item.MediaNum, 3);
  EXPECT_EQ(item.CourseTime, "2024-05-06 08:00:00");
  EXPECT_EQ(item.AddTime, "2024-05-06 09:15:30");

  // UploadState has three values: 0 for nothing uploaded, 1 for a part, 2 for the whole course.
  // Three media with two uploads give 1, with three give 2. A course without media stays 0,
  // although 0 of 0 could also pass for complete.
  struct Case {
    int medias, uploaded;
    std::int64_t want;
  };
  for (auto t : {Case{0, 0, 0}, Case{3, 0, 0}, Case{3, 1, 1}, Case{3, 2, 1}, Case{3, 3, 2}}) {
    c.Medias.assign(t.medias, Media{});
    for (int i = 0; i < t.uploaded; ++i) c.Medias[i].Uploads.emplace_back();
    EXPECT_EQ(Helper::courseToResp(c).UploadState, t.want) << t.medias << " media, " << t.uploaded << " uploaded";
  }
}

TEST_P(RecordsTest, RecordListNeedsTheUserAndPagesByTwentyByDefault) {
  // The user can be absent in two ways: no "user" value at all, or one of another type, here a
  // string. Both must come back as an error result.
  auto none = helper_->RecordList(tools::api::Context::Detached(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "user not found");
  auto other_type = tools::api::Context::Detached();
  other_type.Set("user", std::string("li"));
  ASSERT_FALSE(helper_->RecordList(other_type, {}));

  // Twenty-one courses are one more than the default page holds, so the total (21) and the length
  // of the page (20) can be told apart. B0 belongs to another teacher and separates the two
  // privileges below.
  for (int i = 0; i < 21; ++i) SaveCourse("A" + std::to_string(i), {});
  SaveCourse("B0", {}, "T2");
  auto own = user_;
  // With 9006 the list holds only the courses of T1, 21 of the 22 saved; the fixture's 9001 sees
  // them all.
  own.Privilege = "9006";
  auto page = helper_->RecordList(WithUser(own), {});
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->Count, 21);
  EXPECT_EQ(page->List.size(), 20u);
  auto all = helper_->RecordList(WithUser(user_), {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Count, 22);
  EXPECT_EQ(all->List.front().RecordID, "B0");  // newest first
}

TEST_P(RecordsTest, UploadStateCountsOnlyTheUsersUploadsAndTheDetailLoadsNone) {
  auto c = SaveCourse("S1", {"a.mp4", "b.mp4"});
  // Both media have an upload, but by different users. Counting both rows would give state 2;
  // counting only the caller's gives 1.
  SaveUpload(c.Medias[0].ID, user_.ID, "11", "/Quarnis/rec_S1/a.mp4");
  SaveUpload(c.Medias[1].ID, user_.ID + 1, "12", "/Quarnis/rec_S1/b.mp4");
  auto page = helper_->RecordList(WithUser(user_), {});
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->List.size(), 1u);
  EXPECT_EQ(page->List[0].UploadState, 1);

  auto detail = helper_->RecordDetail(WithUser(user_), {"S1"});
  ASSERT_TRUE(detail);
  // The same user has an uploaded file here, so a 0 from the detail does not mean that nothing was
  // uploaded.
  EXPECT_EQ(detail->UploadState, 0);
  EXPECT_FALSE(helper_->RecordDetail(WithUser(user_), {"missing"}));
}

TEST_P(RecordsTest, ModifyCourseWritesBothNamesEmptyOnesIncluded) {
  SaveCourse("S1", {});
  // The fields are the serial number, teacher name and course name. SaveCourse stored the teacher
  // "Li", so the empty name below shows that an empty field overwrites the old value and does not
  // mean "leave as it is".
  ASSERT_TRUE(helper_->ModifyCourse(WithUser(user_), {"S1", "", "Chemistry"}));
  auto detail = helper_->RecordDetail(WithUser(user_), {"S1"});
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->TeacherName, "");
  EXPECT_EQ(detail->CourseName, "Chemistry");
}

TEST_P(RecordsTest, MediaAddressesAreServedUnderTheRequestPrefix) {
  auto c = SaveCourse("S1", {"a.mp4"});
  auto list = helper_->MediaList(WithUser(user_), {"S1"});
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  // The row holds the full path below ftp_root_. Only the root is exchanged for "/ftp"; the rest,
  // rec_S1/a.mp4, stays as stored.
  EXPECT_EQ((*list)[0].FilePath, "/ftp/rec_S1/a.mp4");
  EXPECT_EQ((*list)[0].ImgPath, "/ftp/rec_S1/a.mp4.jpg");
  EXPECT_EQ((*list)[0].Channel, "ch");
  EXPECT_EQ((*list)[0].FileSize, 1000);
  EXPECT_EQ((*list)[0].StartTime, "2024-05-06 08:00:00");
}

TEST_P(RecordsTest, DownloadOpensOnlyStoredMediaInsideTheFtpRoot) {
  fs::path outside = fs::temp_directory_path() / daotest::UniqueName("stelvo_outside");
  WriteFile(outside / "secret.mp4", "secret");
  WriteFile(ftp_root_ / "rec_S1" / "a.mp4", "video");
  WriteFile(ftp_root_ / "rec.v2" / "video", "video");
  fs::create_directories(ftp_root_ / "rec_S1");
  // By its path the link lies inside the root, but its target does not. Comparing path text alone
  // would let it through, so the links have to be resolved first.
  fs::create_symlink(outside / "secret.mp4", ftp_root_ / "rec_S1" / "link.mp4");

  Course c;
  c.SN = "S1";
  c.Name = "Physics";
  c.StartedAt = framework::tools::LocalTime(2024, 5, 6, 8, 0, 0);
  // All five paths get a media row, so a row alone does not open a file. The first two are real
  // files under the root; the others leave it directly, through the link and by climbing with
  // "..".
  for (const auto& p : {ftp_root_ / "rec_S1" / "a.mp4", ftp_root_ / "rec.v2" / "video", outside / "secret.mp4",
                        ftp_root_ / "rec_S1" / "link.mp4", ftp_root_ / "rec_S1" / ".." / ".." / "x.mp4"}) {
    Media m;
    m.CourseSN = "S1";
    m.Channel = "ch";
    m.Path = p.string();
    m.StartedAt = c.StartedAt;
    c.Medias.push_back(m);
  }
  ASSERT_TRUE(dao_->SaveCourse("", c));
  auto ctx = WithUser(user_);

  auto got = helper_->DownloadMedia(ctx, {"S1", "/ftp/rec_S1/a.mp4"});
  ASSERT_TRUE(got) << got.error().Text();
  // The name is built from course name, channel and start time, joined by underscores, with the
  // extension of the stored file.
  EXPECT_EQ(got->name, "Physics_ch_2024-05-06T08:00:00.mp4");
  // The returned path is the resolved one, hence canonical on the expected side: the temporary
  // folder may itself be reached through a link.
  EXPECT_EQ(got->path, fs::canonical(ftp_root_ / "rec_S1" / "a.mp4").string());

  // A dotted folder gives no extension to a file without one.
  auto bare = helper_->DownloadMedia(ctx, {"S1", "/ftp/rec.v2/video"});
  ASSERT_TRUE(bare) << bare.error().Text();
  // The dot before the extension is written even when the extension is empty.
  EXPECT_EQ(bare->name, "Physics_ch_2024-05-06T08:00:00.");

  // The first request has no media row; the others have one but lead out of the root. All get the
  // same text, so the answer does not tell the caller which check failed.
  for (const std::string& requested : {std::string("/ftp/rec_S1/other.mp4"), (outside / "secret.mp4").string(),
                                       std::string("/ftp/rec_S1/link.mp4"), std::string("/ftp/rec_S1/../../x.mp4")}) {
    auto refused = helper_->DownloadMedia(ctx, {"S1", requested});
    ASSERT_FALSE(refused) << requested;
    EXPECT_EQ(refused.error().Text(), "media not found") << requested;
  }
  fs::remove_all(outside);
}

TEST_P(RecordsTest, ASymlinkedFtpRootKeepsWorking) {
  fs::path link = fs::temp_directory_path() / daotest::UniqueName("stelvo_ftp_link");
  fs::create_directory_symlink(ftp_root_, link);
  auto o = Options();
  // The root is configured through the link and the media row uses it too, while the file is
  // written through the real folder. If only the file's path were resolved, it would no longer
  // start with the configured root and each download would be refused.
  o.records.ftp = internal::util::FTPPath(link.string(), "/ftp");
  MakeHelper(std::move(o));
  WriteFile(ftp_root_ / "rec_S1" / "a.mp4", "video");
  Course c;
  c.SN = "S1";
  c.Name = "Physics";
  Media m;
  m.CourseSN = "S1";
  m.Path = (link / "rec_S1" / "a.mp4").string();
  c.Medias.push_back(m);
  ASSERT_TRUE(dao_->SaveCourse("", c));
  auto got = helper_->DownloadMedia(WithUser(user_), {"S1", "/ftp/rec_S1/a.mp4"});
  EXPECT_TRUE(got) << got.error().Text();
  // Removes the link itself, not the folder it points to, which the fixture still owns.
  fs::remove(link);
}

// The operations that name one course check it themselves, by the list's
// rule: another teacher's course is refused, whoever calls.
TEST_P(RecordsTest, OneCoursesOperationsRefuseACourseOutOfReach) {
  SaveCourse("S1", {"a.mp4"}, "T1");
  // The file exists, so a refused download below cannot be put down to a missing file.
  WriteFile(ftp_root_ / "rec_S1" / "a.mp4", "0123");
  // Changes only serial number and privilege and keeps the user id, so a different outcome can
  // come only from these two.
  auto as = [&](const std::string& sn, const std::string& privilege) {
    auto u = user_;
    u.UserSn = sn;
    u.Privilege = privilege;
    return WithUser(u);
  };
  struct Case {
    std::string name;
    tools::api::Context ctx;
    bool reached;
  };
  // 9001 reaches the course whatever the serial number, 9006 only with the teacher's own. An empty
  // serial number must match nothing rather than act as a wildcard.
  const Case cases[] = {
      {"owner", as("T1", "9006"), true},
      {"every course", as("T9", "9001"), true},
      {"another teacher", as("T2", "9006"), false},
      {"no serial number", as("", "9006"), false},
  };
  for (const auto& c : cases) {
    auto detail = helper_->RecordDetail(c.ctx, {"S1"});
    auto media = helper_->MediaList(c.ctx, {"S1"});
    auto file = helper_->DownloadMedia(c.ctx, {"S1", "/ftp/rec_S1/a.mp4"});
    auto status = helper_->ShareStatus(c.ctx, {"S1"});
    EXPECT_EQ(detail.has_value(), c.reached) << c.name;
    EXPECT_EQ(media.has_value(), c.reached) << c.name;
    EXPECT_EQ(file.has_value(), c.reached) << c.name;
    EXPECT_EQ(status.has_value(), c.reached) << c.name;
    if (!c.reached) {
      EXPECT_TRUE(detail.error().Is(internal::helper::kCourseOutOfReach)) << c.name << ": " << detail.error().Text();
      EXPECT_TRUE(media.error().Is(internal::helper::kCourseOutOfReach)) << c.name;
      EXPECT_TRUE(file.error().Is(internal::helper::kCourseOutOfReach)) << c.name;
      EXPECT_TRUE(status.error().Is(internal::helper::kCourseOutOfReach)) << c.name;
      // Sharing and renaming are tried only by the refused callers, because a success would change
      // the state that the remaining cases and the last check rely on.
      auto share = helper_->ShareCourse(c.ctx, {"S1", 0});
      ASSERT_FALSE(share) << c.name;
      EXPECT_TRUE(share.error().Is(internal::helper::kCourseOutOfReach)) << c.name;
      auto modified = helper_->ModifyCourse(c.ctx, {"S1", "x", "y"});
      ASSERT_FALSE(modified) << c.name;
      EXPECT_TRUE(modified.error().Is(internal::helper::kCourseOutOfReach)) << c.name;
    }
  }
  // The refused renames asked for "y"; the old name shows that they stopped before writing.
  EXPECT_EQ(helper_->RecordDetail(WithUser(user_), {"S1"})->CourseName, "Physics");
  EXPECT_EQ(helper_->RecordDetail(tools::api::Context::Detached(), {"S1"}).error().Text(), "user not found");
}

// TEST_P cases run only for the values given here, so without this line none of the fixture's
// tests above would run.
INSTANTIATE_TEST_SUITE_P(MySql, RecordsTest, ::testing::Values("mysql"));

}  // namespace
