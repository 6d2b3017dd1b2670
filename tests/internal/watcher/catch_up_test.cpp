// Recordings that arrive while nothing watches them: before the start, under
// a folder made before its watch, while the root was gone. Each is ingested
// once, and never a file the catalogue already holds.
#include <sys/fsuid.h>
#include <sys/inotify.h>

#include "internal/watcher/dispatcher.h"
#include "watcher_fixture.h"

namespace watchertest {
namespace {

const char* kInfo =
    R"({"courseInfo":{"course":"Art"},"fileList":[{"subFileList":[{"name":"a.mp4","startTime":"2024-03-01 08:00:00"}]}]})";

using CatchUp = WatcherTest;

std::multiset<std::string> Paths(const std::vector<Saved>& saved) {
  std::multiset<std::string> out;
  for (const auto& s : saved) out.insert(s.course.JSONPath);
  return out;
}

TEST_F(CatchUp, FilesDroppedWhileStoppedAreIngestedOnceAcrossRestarts) {
  // Three recordings at depth 1 and 2, and one the user removed for good.
  const std::vector<fs::path> dropped = {root_ / "dev9" / "G1_Math_Li_T01_7" / "meta.json",
                                         root_ / "rec1" / "info.json", root_ / "dev8" / "rec2" / "info.json"};
  for (const auto& p : dropped) {
    fs::create_directories(p.parent_path());
    WriteFile(p, p.filename() == "meta.json" ? MetaJson(kOneFile) : kInfo);
  }
  const fs::path removed = root_ / "dev9" / "a_b_c_d_7" / "meta.json";
  fs::create_directories(removed.parent_path());
  WriteFile(removed, MetaJson(kOneFile));
  catalogue_.insert(removed.string());

  Start(root_);
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 3; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Paths(SavedCourses()), (std::multiset<std::string>{dropped[0], dropped[1], dropped[2]}));

  // A second start finds all of them in the catalogue.
  watcher_->Close();
  testsupport::LogCapture log;
  Start(root_);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(SavedCourses().size(), 3u);
  EXPECT_EQ(log.Count("catch-up: 4 description files, 0 not in the catalogue"), 1) << log.All();
}

// The catalogue is asked once more after the wait: a course stored
// meanwhile (by a live event, or another way) is not stored again.
TEST_F(CatchUp, AFileStoredDuringTheWaitIsNotStoredAgain) {
  settle_ = 200ms;
  const fs::path file = root_ / "dev" / "a_b_c_d_7" / "meta.json";
  fs::create_directories(file.parent_path());
  WriteFile(file, MetaJson(kOneFile));
  testsupport::LogCapture log;
  Start(root_);
  ASSERT_TRUE(Eventually([&] { return log.Count({"waiting for", "meta.json"}) == 1; }));
  {
    std::lock_guard lock(mu_);
    catalogue_.insert(file.string());
  }
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(SavedCourses().empty());
}

// A file replaced while the catch-up runs is named by the walk and by its
// event: one wait, one course.
TEST_F(CatchUp, AFileWrittenDuringTheCatchUpIsIngestedOnce) {
  settle_ = 300ms;
  const fs::path folder = root_ / "dev" / "a_b_c_d_7";
  fs::create_directories(folder);
  WriteFile(folder / "meta.json", MetaJson(kOneFile));
  auto options = MakeOptions();
  auto known_among = options.known_among;
  options.known_among = [&, known_among](const std::vector<std::string>& paths) {
    WriteFile(folder / "meta.json.part", MetaJson(kOneFile));
    fs::rename(folder / "meta.json.part", folder / "meta.json");
    return known_among(paths);
  };
  watcher_ = std::make_shared<internal::watcher::FileWatcher>(nullptr, options);
  ASSERT_TRUE(watcher_->Init());
  watcher_->Run();
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(SavedCourses().size(), 1u);
}

TEST_F(CatchUp, AFolderMadeWithItsSubfolderAndFileAtOnceMakesOneCourse) {
  Start(root_);
  const fs::path file = root_ / "dev9" / "rec1" / "a_b_c_d_7" / "meta.json";
  fs::create_directories(file.parent_path());
  WriteFile(file, MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Paths(SavedCourses()), std::multiset<std::string>{file.string()});
  EXPECT_TRUE(watcher_->Watching(file.parent_path().string()));
}

TEST_F(CatchUp, ALostRootIsWatchedAgainAndWhatCameMeanwhileIngested) {
  fs::create_directories(root_ / "dev");
  Start(root_ / "dev");
  testsupport::LogCapture log;
  fs::remove_all(root_);
  ASSERT_TRUE(Eventually([&] { return log.Count("file watcher: watch of the root") == 1; })) << log.All();
  const fs::path file = root_ / "dev" / "a_b_c_d_7" / "meta.json";
  fs::create_directories(file.parent_path());
  WriteFile(file, MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return watcher_->Watching(file.parent_path().string()); })) << log.All();
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  EXPECT_EQ(log.Count({"watch of the root", "is back"}), 1);
  // Watched again: a new recording is seen live.
  WriteFile(root_ / "dev" / "a_b_c_d_7" / "second.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 2; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(SavedCourses().size(), 2u);
}

TEST_F(CatchUp, ARootThatComesLaterIsWatchedThen) {
  fs::remove(root_);
  testsupport::LogCapture log;
  watcher_ = std::make_shared<internal::watcher::FileWatcher>(nullptr, MakeOptions());
  ASSERT_TRUE(watcher_->Init());
  watcher_->Run();
  ASSERT_TRUE(Eventually([&] { return log.Count("add dirs error: ") >= 1; }));
  const fs::path file = root_ / "dev" / "a_b_c_d_7" / "meta.json";
  fs::create_directories(file.parent_path());
  WriteFile(file, MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; })) << log.All();
  EXPECT_TRUE(watcher_->Watching(file.parent_path().string()));
}

// The walk's threads act as an unprivileged user, so a private folder
// cannot be watched: its siblings still are.
TEST_F(CatchUp, AFolderThatCannotBeWatchedCostsItsSiblingsNothing) {
  for (const char* name : {"a", "b", "c"}) fs::create_directories(root_ / name / "rec");
  fs::permissions(root_ / "b", fs::perms::owner_all);
  spawn_ = [](std::function<void()> work) {
    return framework::middleware::StartDetached([work = std::move(work)] {
      ::setfsuid(65534);
      work();
    });
  };
  testsupport::LogCapture log;
  Start(root_ / "c" / "rec");
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(watcher_->Watching((root_ / "a" / "rec").string()));
  EXPECT_FALSE(watcher_->Watching((root_ / "b").string()));
  EXPECT_EQ(log.Count({"add dir: ", "/b error: "}), 1) << log.All();
}

TEST_F(CatchUp, AStoreThatThrowsCostsOnlyItsOwnFile) {
  const fs::path folder = StartIn("a_b_c_d_7");
  testsupport::LogCapture log;
  throw_saves_ = 1;
  WriteFile(folder / "first.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return log.Count("panic recovered: store exploded") == 1; }));
  WriteFile(folder / "second.json", MetaJson(kOneFile));
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  EXPECT_EQ(Paths(SavedCourses()), std::multiset<std::string>{(folder / "second.json").string()});
}

long Threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::atol(line.c_str() + 8);
  return -1;
}

// Hundreds of recordings at once wait in the workers' timer queue, not on
// threads of their own, and each is stored once.
TEST_F(CatchUp, ABurstCostsNoThreadsAndStoresEachRecordingOnce) {
  settle_ = 200ms;
  Start(root_);
  const long before = Threads();
  std::atomic<bool> sampling{true};
  std::atomic<long> peak{before};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), Threads());
      std::this_thread::sleep_for(2ms);
    }
  });
  constexpr int kRecordings = 300;
  for (int i = 0; i < kRecordings; ++i) {
    const fs::path folder = root_ / "dev" / fmt::format("a_b_c_d_{}", i);
    fs::create_directories(folder);
    WriteFile(folder / "meta.json", MetaJson(kOneFile));
  }
  const bool all = Eventually([&] { return SavedCourses().size() >= kRecordings; }, 60s);
  sampling = false;
  sampler.join();
  ASSERT_TRUE(all) << SavedCourses().size();
  ASSERT_TRUE(Settled());
  const auto paths = Paths(SavedCourses());
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kRecordings));
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), static_cast<std::size_t>(kRecordings));
  EXPECT_LE(peak - before, 2) << "the sampler is one";
}

// After the kernel's queue overflowed, the events lost are made up for: the
// tree is walked again (new folders watched) and what the catalogue lacks is
// ingested. No reader runs here, so every event is as good as lost.
TEST_F(CatchUp, AfterAnOverflowTheTreeIsWalkedAndCaughtUpAgain) {
  fs::create_directories(root_ / "dev");
  auto d = std::make_shared<internal::watcher::Dispatcher>(MakeOptions(), ::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(d->Start());
  ASSERT_TRUE(d->AddDirs(""));
  const fs::path folder = root_ / "dev" / "a_b_c_d_7";
  fs::create_directories(folder);
  WriteFile(folder / "meta.json", MetaJson(kOneFile));
  d->Handle({internal::watcher::FsEvent::Op::Overflow, "", true});
  ASSERT_TRUE(Eventually([&] { return SavedCourses().size() == 1; }));
  EXPECT_TRUE(d->table().Watching("dev/a_b_c_d_7"));
  ASSERT_TRUE(Eventually([&] { return d->Idle(); }));
  EXPECT_EQ(Paths(SavedCourses()), std::multiset<std::string>{(folder / "meta.json").string()});
  d->Stop();
}

}  // namespace
}  // namespace watchertest
