// Which description files the catalogue holds: every course's, those the
// user removed included, so that the watcher's catch-up never brings a
// removed course back.
#include "fixture.h"
#include "framework/tools/datetime.h"

namespace {

using daotest::SqlDaoTest;
using internal::model::Course;

Course CourseFrom(const std::string& sn, const std::string& json_path) {
  Course c;
  c.SN = sn;
  c.Name = "Math " + sn;
  c.JSONPath = json_path;
  c.StartedAt = framework::tools::LocalTime(2026, 3, 1, 9, 0);
  return c;
}

using CoursePaths = SqlDaoTest;

TEST_P(CoursePaths, KnownWhateverBecameOfTheCourse) {
  auto at = [&](const char* rel) { return (ftp_root_ / rel).string(); };
  Course live = CourseFrom("live", at("dev/rec1/meta.json"));
  Course binned = CourseFrom("binned", at("dev/rec2/info.json"));
  Course removed = CourseFrom("removed", at("dev/rec3/meta.json"));
  for (Course* c : {&live, &binned, &removed}) ASSERT_TRUE(dao_->SaveCourse("", *c));
  ASSERT_TRUE(dao_->BatchAction({"binned", "removed"}, 1));
  ASSERT_TRUE(dao_->BatchAction({"removed"}, 3));

  for (const char* rel : {"dev/rec1/meta.json", "dev/rec2/info.json", "dev/rec3/meta.json"}) {
    auto known = dao_->CourseJSONPathKnown(at(rel));
    ASSERT_TRUE(known) << known.error().Text();
    EXPECT_TRUE(*known) << rel;
  }
  // Exact paths only: no pattern, no prefix, no other case or trailing blank.
  for (const char* rel : {"dev/rec4/meta.json", "dev/rec1/meta.jso", "dev/rec_/meta.json", "%", "dev/REC1/meta.json",
                          "dev/rec1/meta.json "}) {
    auto known = dao_->CourseJSONPathKnown(at(rel));
    ASSERT_TRUE(known) << known.error().Text();
    EXPECT_FALSE(*known) << rel;
  }
  // Asked in batches: which of many paths are known.
  std::vector<std::string> asked;
  for (int i = 0; i < 2500; ++i) asked.push_back(at(("dev/new" + std::to_string(i) + "/meta.json").c_str()));
  asked.push_back(at("dev/rec3/meta.json"));
  asked.push_back(at("dev/REC1/meta.json"));
  asked.push_back(at("dev/rec1/meta.json"));
  auto among = dao_->KnownCourseJSONPaths(asked);
  ASSERT_TRUE(among) << among.error().Text();
  EXPECT_EQ(*among, (std::set<std::string>{at("dev/rec1/meta.json"), at("dev/rec3/meta.json")}));
}

// A recording folder renamed in the tree: its courses' description files and
// media follow it, removed ones too; a folder whose name only begins alike
// stays as it is.
TEST_P(CoursePaths, ARenamedFolderTakesItsCoursesAlong) {
  auto at = [&](const std::string& rel) { return (ftp_root_ / rel).string(); };
  Course moved = CourseFrom("moved", at("dev/rec_1/meta.json"));
  internal::model::Media m;
  m.CourseSN = "moved";
  m.Path = at("dev/rec_1/a.mp4");
  m.Cover = at("dev/rec_1/a.jpg");
  m.StartedAt = moved.StartedAt;
  moved.Medias.push_back(m);
  Course removed = CourseFrom("removed", at("dev/rec_1/info.json"));
  Course alike = CourseFrom("alike", at("dev/rec_10/meta.json"));
  Course pattern = CourseFrom("pattern", at("dev/recX1/meta.json"));
  for (Course* c : {&moved, &removed, &alike, &pattern}) ASSERT_TRUE(dao_->SaveCourse("", *c));
  ASSERT_TRUE(dao_->BatchAction({"removed"}, 1));
  ASSERT_TRUE(dao_->BatchAction({"removed"}, 3));

  ASSERT_TRUE(dao_->MoveCourseFolder(at("dev/rec_1"), at("dev/A_B_C_D_7")));
  auto detail = dao_->RecordDetail("moved");
  ASSERT_TRUE(detail) << detail.error().Text();
  EXPECT_EQ(detail->JSONPath, at("dev/A_B_C_D_7/meta.json"));
  ASSERT_EQ(detail->Medias.size(), 1u);
  EXPECT_EQ(detail->Medias[0].Path, at("dev/A_B_C_D_7/a.mp4"));
  EXPECT_EQ(detail->Medias[0].Cover, at("dev/A_B_C_D_7/a.jpg"));
  EXPECT_TRUE(*dao_->CourseJSONPathKnown(at("dev/A_B_C_D_7/info.json")));
  EXPECT_FALSE(*dao_->CourseJSONPathKnown(at("dev/rec_1/meta.json")));
  EXPECT_EQ(dao_->RecordDetail("alike")->JSONPath, at("dev/rec_10/meta.json"));
  EXPECT_EQ(dao_->RecordDetail("pattern")->JSONPath, at("dev/recX1/meta.json"));
}

INSTANTIATE_TEST_SUITE_P(Engines, CoursePaths, ::testing::Values("mysql", "postgres"));

}  // namespace
