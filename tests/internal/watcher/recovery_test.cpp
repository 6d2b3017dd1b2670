// A throw at any step of the watcher costs that step only: the event loop
// keeps reading, a lost root is still watched again, and the walk after an
// overflow still runs the next time.
#include <sys/inotify.h>

#include <stdexcept>

#include "framework/utils/log/log.h"
#include "internal/watcher/dispatcher.h"
#include "support/log_capture.h"
#include "watcher_fixture.h"

namespace watchertest {
namespace {

using Recovery = WatcherTest;

TEST_F(Recovery, AThrowOnTheEventLoopCostsOneEventOnly) {
  fs::create_directories(root_ / "dev");
  Start(root_ / "dev");
  testsupport::LogCapture log(framework::log::Level::Debug, "lost, adding it again");
  fs::remove_all(root_);
  ASSERT_TRUE(Eventually([&] { return log.Count("panic recovered: log sink failed") == 1; }));
  EXPECT_TRUE(watcher_->Alive());
  // The root is still watched again, and what came meanwhile ingested.
  const fs::path file = root_ / "dev" / "a_b_c_d_7" / "meta.json";
  fs::create_directories(file.parent_path());
  WriteFile(file, MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  EXPECT_TRUE(Eventually([&] { return watcher_->Watching(file.parent_path().string()); }));
  EXPECT_TRUE(watcher_->Alive());
}

TEST_F(Recovery, AWalkAfterAnOverflowThatThrowsLeavesTheNextOneOn) {
  std::atomic<int> throws{1};
  auto options = MakeOptions();
  auto known = options.known_among;
  options.known_among =
      [&throws, known](const std::vector<std::string>& paths) -> framework::errors::Result<std::set<std::string>> {
    if (throws-- > 0) throw std::runtime_error("catalogue exploded");
    return known(paths);
  };
  WriteFile(root_ / "first.json", MetaJson(kOneFile));
  auto d = std::make_shared<internal::watcher::Dispatcher>(options, ::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(d->Start());
  ASSERT_TRUE(d->AddDirs(""));
  testsupport::LogCapture log;
  d->Handle({internal::watcher::FsEvent::Op::Overflow, "", true});
  ASSERT_TRUE(Eventually([&] { return log.Count("panic recovered: catalogue exploded") == 1; }));
  ASSERT_TRUE(Eventually([&] { return d->Idle(); }));

  const fs::path folder = root_ / "dev" / "a_b_c_d_7";
  fs::create_directories(folder);
  WriteFile(folder / "meta.json", MetaJson(kOneFile));
  d->Handle({internal::watcher::FsEvent::Op::Overflow, "", true});
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 2; }));
  EXPECT_TRUE(d->table().Watching("dev/a_b_c_d_7"));
  d->Stop();
}

// A description file whose size check throws is not left pending for ever:
// the next event naming it starts a new wait.
TEST_F(Recovery, AThrowDuringTheSizeWaitLeavesTheFileFreeForTheNextEvent) {
  const fs::path folder = StartIn("a_b_c_d_7");
  {
    testsupport::LogCapture log(framework::log::Level::Debug, "waiting for");
    WriteFile(folder / "meta.json", "");
    ASSERT_TRUE(Eventually([&] { return log.Count("panic recovered: log sink failed") >= 1; }));
    ASSERT_TRUE(Eventually([&] { return watcher_->Idle(); }));
  }
  EXPECT_TRUE(SavedCourses().empty());
  fs::rename(folder / "meta.json", folder / "tmp");
  fs::rename(folder / "tmp", folder / "meta.json");
  WriteFile(folder / "meta.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
}

}  // namespace
}  // namespace watchertest
