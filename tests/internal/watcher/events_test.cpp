// The watcher on real inotify events in a temporary tree.
#include <cstdio>

#include "watcher_fixture.h"

namespace watchertest {
namespace {

using Events = WatcherTest;

TEST_F(Events, NewFolderAndDescriptionFileMakeOneCourseWithItsClassroom) {
  fs::create_directories(root_ / "dev");
  Start(root_ / "dev");
  const fs::path folder = root_ / "dev" / "G1_Math_Li_T01_7";
  fs::create_directory(folder);
  ASSERT_TRUE(Eventually([&] { return watcher_->Watching(folder.string()); }));
  WriteFile(folder / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  ASSERT_TRUE(Settled());
  auto saved = SavedCourses();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].course.SpaceName, "Room 7");
  EXPECT_EQ(saved[0].course.JSONPath, (folder / "meta.json").string());
  EXPECT_EQ(Lookups(), std::vector<std::string>{"7"});
  // The watchdog sees the event loop run, and end with the watch.
  EXPECT_TRUE(watcher_->Alive());
  watcher_->Close();
  EXPECT_FALSE(watcher_->Alive());
}

TEST_F(Events, FailedClassroomLookupStoresTheCourseWithoutOne) {
  const fs::path folder = root_ / "a_b_c_d";  // four parts: no device id
  fs::create_directories(folder);
  Start(folder);
  testsupport::LogCapture log;
  WriteFile(folder / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  EXPECT_EQ(SavedCourses()[0].course.SpaceName, "");
  EXPECT_EQ(log.Count("get space error:no device "), 1);
}

TEST_F(Events, GrowingFileIsReadOnlyAfterTwoEqualSizes) {
  settle_ = 100ms;
  const fs::path folder = StartIn("x_y_z_w_7");
  const std::string text = MetaJson(kOneFile);
  // The file grows in pieces, each within one settle step, so no two
  // readings agree until the last piece is in: a read in between would fail
  // to parse and store nothing.
  std::FILE* f = std::fopen((folder / "meta.json").c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (std::size_t at = 0; at < text.size(); at += text.size() / 8 + 1) {
    std::fputs(text.substr(at, text.size() / 8 + 1).c_str(), f);
    std::fflush(f);
    std::this_thread::sleep_for(60ms);
  }
  std::fclose(f);
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  EXPECT_EQ(SavedCourses()[0].course.MediasCount, 1);
}

TEST_F(Events, FileGoneDuringTheWaitIsDropped) {
  settle_ = 200ms;
  const fs::path folder = StartIn("x_y_z_w_7");
  testsupport::LogCapture log;
  WriteFile(folder / "meta.json", "{}");
  ASSERT_TRUE(Eventually([&] { return log.Count({"waiting for", "meta.json"}) == 1; }));
  fs::remove(folder / "meta.json");
  ASSERT_TRUE(Eventually([&] { return log.Count("on create error:") == 1; }));
  EXPECT_EQ(log.Count("stat file1 error: stat "), 1);
  EXPECT_TRUE(SavedCourses().empty());
}

TEST_F(Events, RenamedInFileIsIngestedAndTheOldNameDropped) {
  const fs::path folder = StartIn("x_y_z_w_7");
  testsupport::LogCapture log;
  WriteFile(folder / "meta.json.part", MetaJson(kOneFile));
  fs::rename(folder / "meta.json.part", folder / "meta.json");
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  // The old name's event (and perhaps its creation's) finds nothing there.
  EXPECT_TRUE(Eventually([&] { return log.Count({"file watcher: stat error:", "meta.json.part"}) >= 1; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(SavedCourses().size(), 1u);
}

TEST_F(Events, SuffixAndCourseFileRules) {
  const fs::path folder = StartIn("x_y_z_w_7");
  WriteFile(folder / "META.JSON", MetaJson(kOneFile));
  WriteFile(folder / "notes.txt", "x");
  WriteFile(folder / "courseinfo.json", R"({"courseInfo":{"course":"Art","courseSn":"R1"}})");
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  ASSERT_TRUE(Settled());
  auto saved = SavedCourses();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].course.Name, "Art");
  EXPECT_EQ(saved[0].record_sn, "R1");
}

TEST_F(Events, FolderMovedInIsWalkedLikeACreatedOne) {
  Start(root_);
  const fs::path outside = base_ / "incoming";
  fs::create_directories(outside / "a_b_c_d_7" / "sub");
  WriteFile(outside / "a_b_c_d_7" / "meta.json", MetaJson(kOneFile));
  fs::rename(outside, root_ / "incoming");
  const fs::path sub = root_ / "incoming" / "a_b_c_d_7" / "sub";
  ASSERT_TRUE(Eventually([&] { return watcher_->Watching(sub.string()); }));
  // Its recording is ingested, once.
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  ASSERT_TRUE(Settled());
  ASSERT_EQ(SavedCourses().size(), 1u);
  EXPECT_EQ(SavedCourses()[0].course.JSONPath, (root_ / "incoming" / "a_b_c_d_7" / "meta.json").string());
  // A file written afterwards into the moved folder is seen.
  WriteFile(root_ / "incoming" / "a_b_c_d_7" / "late.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 2; }));
}

TEST_F(Events, MovedFolderWatchTakesItsNewPath) {
  fs::create_directories(root_ / "old" / "inner");
  Start(root_ / "old" / "inner");
  fs::rename(root_ / "old", root_ / "new");
  ASSERT_TRUE(Eventually([&] { return watcher_->Watching((root_ / "new" / "inner").string()); }));
  EXPECT_FALSE(watcher_->Watching((root_ / "old" / "inner").string()));
  WriteFile(root_ / "new" / "inner" / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  EXPECT_EQ(SavedCourses()[0].course.JSONPath, (root_ / "new" / "inner" / "meta.json").string());
}

TEST_F(Events, CreatedFolderEarlyFileIngestedOnce) {
  // Event threads start late, so the file lands before its folder's watch.
  spawn_ = [](std::function<void()> work) {
    return framework::middleware::StartDetached([work = std::move(work)] {
      std::this_thread::sleep_for(150ms);
      work();
    });
  };
  Start(root_);
  const fs::path folder = root_ / "a_b_c_d_7";
  fs::create_directory(folder);
  WriteFile(folder / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  // A file written after the watch exists is seen by its event and by the
  // listing; it is handled once.
  const fs::path second = root_ / "e_f_g_h_7";
  fs::create_directory(second);
  ASSERT_TRUE(Eventually([&] { return watcher_->Watching(second.string()); }));
  WriteFile(second / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 2; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(SavedCourses().size(), 2u);
}

TEST_F(Events, LinksBelowTheRootAreNotFollowed) {
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directories(elsewhere / "deep");
  fs::create_directory_symlink(elsewhere, root_ / "linked");
  fs::create_directories(root_ / "real");
  Start(root_ / "real");
  EXPECT_FALSE(watcher_->Watching((root_ / "linked").string()));
  EXPECT_FALSE(watcher_->Watching((root_ / "linked" / "deep").string()));
  // A link to a description file appearing in a watched folder is skipped.
  WriteFile(elsewhere / "meta.json", MetaJson(kOneFile));
  fs::create_directories(root_ / "real" / "a_b_c_d_7");
  ASSERT_TRUE(Eventually([&] { return watcher_->Watching((root_ / "real" / "a_b_c_d_7").string()); }));
  fs::create_symlink(elsewhere / "meta.json", root_ / "real" / "a_b_c_d_7" / "meta.json");
  // A link created after start to a directory is not watched either.
  fs::create_directory_symlink(elsewhere, root_ / "real" / "dirlink");
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(SavedCourses().empty());
  EXPECT_FALSE(watcher_->Watching((root_ / "real" / "dirlink").string()));
}

TEST_F(Events, ARootThatIsALinkIsFollowed) {
  const fs::path data = base_ / "data";
  fs::create_directories(data / "a_b_c_d_7");
  fs::remove(root_);
  fs::create_directory_symlink(data, root_);
  Start(root_ / "a_b_c_d_7");
  WriteFile(root_ / "a_b_c_d_7" / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  // Stored paths keep the configured root's text.
  EXPECT_EQ(SavedCourses()[0].course.Medias[0].Path, (root_ / "a_b_c_d_7" / "a.mp4").string());
}

}  // namespace
}  // namespace watchertest
