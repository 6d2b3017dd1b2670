// Nothing outside the FTP root is read, listed, watched or changed, however
// the tree is rearranged under the watcher; description files are read only
// up to a bound.
#include <fcntl.h>
#include <unistd.h>

#include "internal/watcher/tree.h"
#include "watcher_fixture.h"

namespace watchertest {
namespace {

using internal::watcher::EntryKind;
using internal::watcher::Tree;

long RssBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

class Confinement : public WatcherTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    openat2_ = GetParam();
    // A stand-in for /etc: a valid description file and a secret, both
    // private.
    outside_ = base_ / "etc";
    fs::create_directories(outside_ / "docker");
    WriteFile(outside_ / "docker" / "daemon.json", MetaJson(kOneFile));
    WriteFile(outside_ / "shadow", "secret");
    for (const auto& p : {outside_ / "docker" / "daemon.json", outside_ / "shadow"})
      fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  }
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ModeOf(outside_ / "shadow"), 0600u);
    EXPECT_EQ(ModeOf(outside_ / "docker" / "daemon.json"), 0600u);
  }
  fs::path outside_;
};

TEST_P(Confinement, LinksAnywhereBelowTheRootLeadNowhere) {
  fs::create_directories(root_ / "real");
  WriteFile(root_ / "real" / "x.json", "{}");
  fs::create_directory_symlink(outside_, root_ / "a");
  Tree tree(root_.string(), GetParam());
  EXPECT_FALSE(tree.ReadRegular("a/docker/daemon.json", 1 << 20));
  EXPECT_FALSE(tree.Size("a/docker/daemon.json"));
  EXPECT_FALSE(tree.OpenDir("a"));
  EXPECT_FALSE(tree.OpenDir("a/docker"));
  EXPECT_FALSE(tree.ReadRegular("real/../a/docker/daemon.json", 1 << 20));
  EXPECT_EQ(tree.Kind("a").value_or(EntryKind::Other), EntryKind::Link);
  EXPECT_EQ(tree.ReadRegular("real/x.json", 1 << 20).value_or(""), "{}");
  EXPECT_FALSE(tree.ReadRegular("real/x.json", 1));
  EXPECT_FALSE(tree.Relative((root_ / ".." / "etc" / "shadow").string()));
  EXPECT_FALSE(tree.Relative(root_.string() + "x/a.json"));
  EXPECT_EQ(tree.Relative((root_ / "real" / "x.json").string()).value_or(""), "real/x.json");
}

// The swap: a folder with a fresh description file is moved aside and a link
// to a folder outside takes its name before the file is read.
TEST_P(Confinement, AFolderSwappedForALinkReadsAndChangesNothingOutside) {
  settle_ = 300ms;
  fs::create_directories(root_ / "a" / "docker");
  Start(root_ / "a" / "docker");
  testsupport::LogCapture log;
  WriteFile(root_ / "a" / "docker" / "daemon.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return log.Count({"waiting for", "a/docker/daemon.json"}) == 1; }));
  fs::rename(root_ / "a", root_ / "a2");
  fs::create_directory_symlink(outside_, root_ / "a");
  ASSERT_TRUE(Eventually([&] { return log.Count({"on create error:", "a/docker/daemon.json"}) == 1; })) << log.All();
  ASSERT_TRUE(Settled());
  // Only the renamed folder's own file, under its new name, is a course.
  ASSERT_TRUE(Eventually([&] { return !SavedCourses().empty(); }));
  ASSERT_TRUE(Settled());
  const auto saved = SavedCourses();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].course.JSONPath, (root_ / "a2" / "docker" / "daemon.json").string());
  ExpectOutsideUntouched();
  // The moved folder is watched under its new name, the link not at all.
  EXPECT_TRUE(watcher_->Watching((root_ / "a2" / "docker").string()));
  EXPECT_FALSE(watcher_->Watching((root_ / "a").string()));
}

TEST_P(Confinement, AFolderMovedOutOfTheTreeGivesUpItsWatches) {
  fs::create_directories(root_ / "dev" / "rec");
  Start(root_ / "dev" / "rec");
  fs::rename(root_ / "dev", base_ / "away");
  ASSERT_TRUE(Eventually([&] { return !watcher_->Watching((root_ / "dev" / "rec").string()); }));
  EXPECT_FALSE(watcher_->Watching((root_ / "dev").string()));
  // Its files now raise no event under the old names.
  testsupport::LogCapture log;
  WriteFile(base_ / "away" / "rec" / "late.json", MetaJson(kOneFile));
  // A folder made under the old name is a new one, watched afresh.
  fs::create_directories(root_ / "dev" / "rec");
  ASSERT_TRUE(Eventually([&] { return watcher_->Watching((root_ / "dev" / "rec").string()); }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(log.Count("late.json"), 0) << log.All();
  EXPECT_TRUE(SavedCourses().empty());
}

TEST_P(Confinement, AHugeDescriptionFileGivesOneWarningAndNoCourse) {
  const fs::path folder = StartIn("a_b_c_d_7");
  testsupport::LogCapture log;
  const long before = RssBytes();
  const int fd = ::open((folder / "x.json").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 64L << 20), 0);
  ::close(fd);
  ASSERT_TRUE(Eventually([&] { return log.Count("description file too large") == 1; })) << log.All();
  ASSERT_TRUE(Settled());
  // Called directly, the route refuses it too, without reading it.
  EXPECT_FALSE(watcher_->path2Course(Parts(folder / "x.json")));
  EXPECT_EQ(log.Count("read file error:"), 1);
  EXPECT_LT(RssBytes() - before, 8L << 20);
  EXPECT_EQ(log.Count("description file too large"), 1);
  EXPECT_TRUE(SavedCourses().empty());
}

INSTANTIATE_TEST_SUITE_P(Resolve, Confinement, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "per_component"; });

}  // namespace
}  // namespace watchertest
