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
  // Exact paths only: no pattern, no prefix.
  for (const char* rel : {"dev/rec4/meta.json", "dev/rec1/meta.jso", "dev/rec_/meta.json", "%"}) {
    auto known = dao_->CourseJSONPathKnown(at(rel));
    ASSERT_TRUE(known) << known.error().Text();
    EXPECT_FALSE(*known) << rel;
  }
  auto all = dao_->CourseJSONPaths();
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(*all,
            (std::set<std::string>{at("dev/rec1/meta.json"), at("dev/rec2/info.json"), at("dev/rec3/meta.json")}));
}

INSTANTIATE_TEST_SUITE_P(Engines, CoursePaths, ::testing::Values("mysql", "postgres"));

}  // namespace
