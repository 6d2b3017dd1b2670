// Recordings no event brings in are still catalogued, once each, within a
// rescan period and without a restart: past the watch limit, a description
// file completed after its first read, a store that failed once, a folder
// moved in, a catalogued folder renamed, a root mounted over.
#include "watcher_fixture.h"

namespace watchertest {
namespace {

class Rescan : public WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    rescan_ = 400ms;
    retry_ = 100ms;
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (const auto& s : SavedCourses()) out.push_back(s.course.JSONPath);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Long enough for a rescan to come and go.
  static constexpr auto kPeriods = 5s;
};

TEST_F(Rescan, AFolderPastTheWatchLimitIsCatalogued) {
  // The root and "dev" take the two watches; "dev/a_b_c_d_7" gets none.
  max_watches_ = 2;
  fs::create_directories(root_ / "dev");
  testsupport::LogCapture log;
  Start(root_ / "dev");
  const fs::path folder = root_ / "dev" / "a_b_c_d_7";
  fs::create_directories(folder);
  WriteFile(folder / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }, kPeriods));
  EXPECT_FALSE(watcher_->Watching(folder.string()));
  // Said once, however many rescans meet the limit.
  ASSERT_TRUE(Eventually([&] { return log.Count("catch-up: 1 description files, 0 not in") >= 2; }, kPeriods));
  EXPECT_EQ(log.Count("watches is reached"), 1) << log.All();
  EXPECT_EQ(Paths(), std::vector<std::string>{(folder / "meta.json").string()});
}

TEST_F(Rescan, AFileCompletedAfterItsFirstReadIsCatalogued) {
  const fs::path folder = StartIn("a_b_c_d_7");
  // Created empty, read while empty (two equal sizes), written in place
  // later: no event says so.
  { std::ofstream(folder / "meta.json"); }
  testsupport::LogCapture log;
  ASSERT_TRUE(Eventually([&] { return log.Count("parse file error:") >= 1; }));
  std::this_thread::sleep_for(300ms);
  {
    std::fstream f(folder / "meta.json", std::ios::in | std::ios::out | std::ios::binary);
    f << MetaJson(kOneFile);
  }
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }, kPeriods));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Paths(), std::vector<std::string>{(folder / "meta.json").string()});
}

// A file that stores nothing by its content is read again only once it
// changes, not at every rescan.
TEST_F(Rescan, AFileWithNothingToStoreIsLeftAloneUntilItChanges) {
  const fs::path folder = StartIn("rec");
  testsupport::LogCapture log;
  WriteFile(folder / "info.json", R"({"courseInfo":{"course":""}})");
  ASSERT_TRUE(Eventually([&] { return log.Count("no course info") == 1; }));
  ASSERT_TRUE(Eventually([&] { return log.Count("catch-up: 1 description files, 0 not in") >= 2; }, kPeriods));
  EXPECT_EQ(log.Count("no course info"), 1) << log.All();
  {
    std::fstream f(folder / "info.json", std::ios::in | std::ios::out | std::ios::binary);
    f << R"({"courseInfo":{"course":"Art"},"fileList":[]})";
  }
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }, kPeriods));
}

TEST_F(Rescan, AStoreThatFailedOnceIsTriedAgain) {
  const fs::path folder = StartIn("a_b_c_d_7");
  testsupport::LogCapture log;
  fail_saves_ = 1;
  WriteFile(folder / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }, kPeriods));
  EXPECT_EQ(log.Count("save course error:store restarting"), 1) << log.All();
  std::this_thread::sleep_for(rescan_ * 2);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Paths(), std::vector<std::string>{(folder / "meta.json").string()});
}

TEST_F(Rescan, ARenamedCataloguedFolderStaysOneCourse) {
  const fs::path folder = StartIn("dev");
  const fs::path tmp = folder / "rec.tmp";
  fs::create_directories(tmp);
  WriteFile(tmp / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  ASSERT_TRUE(Settled());
  // Renamed once stored (say, to correct the teacher's serial number).
  fs::rename(tmp, folder / "a_b_c_d_7");
  ASSERT_TRUE(
      Eventually([&] { return Paths() == std::vector<std::string>{(folder / "a_b_c_d_7" / "meta.json").string()}; }));
  std::this_thread::sleep_for(rescan_ * 2);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Paths(), std::vector<std::string>{(folder / "a_b_c_d_7" / "meta.json").string()});

  // Renamed before its file settled ("rec.tmp" to "rec" within the wait).
  const fs::path quick = folder / "quick.tmp";
  fs::create_directories(quick);
  WriteFile(quick / "meta.json", MetaJson(kOneFile));
  fs::rename(quick, folder / "quick");
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 2; }, kPeriods));
  std::this_thread::sleep_for(rescan_ * 2);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Paths(), (std::vector<std::string>{(folder / "a_b_c_d_7" / "meta.json").string(),
                                               (folder / "quick" / "meta.json").string()}));
}

// The root's path naming another folder raises no event (a file system
// mounted over it, here a link turned to a new folder): the rescan sees
// the device and inode change and watches the new one.
TEST_F(Rescan, ARootThatNamesAnotherFolderIsWatchedAnew) {
  const fs::path first = base_ / "first";
  const fs::path second = base_ / "second";
  fs::create_directories(first / "dev");
  fs::create_directories(second / "dev" / "a_b_c_d_7");
  fs::remove(root_);
  fs::create_directory_symlink(first, root_);
  Start(root_ / "dev");
  const fs::path file = root_ / "dev" / "a_b_c_d_7" / "meta.json";
  WriteFile(second / "dev" / "a_b_c_d_7" / "meta.json", MetaJson(kOneFile));
  fs::create_directory_symlink(second, base_ / "next");
  fs::rename(base_ / "next", root_);
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }, kPeriods));
  EXPECT_EQ(Paths(), std::vector<std::string>{file.string()});
  // Watched live there now.
  ASSERT_TRUE(Eventually([&] { return watcher_->Watching(file.parent_path().string()); }));
  WriteFile(file.parent_path() / "second.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 2; }));
}

}  // namespace
}  // namespace watchertest
