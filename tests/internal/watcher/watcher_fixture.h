#pragma once
// A watcher over a temporary FTP root with its store and classroom lookup
// replaced by recorders, and a short size-stable wait.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/watcher/file_watcher.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace watchertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using internal::model::Course;

// A description file with one channel of one recorded file.
inline constexpr const char* kOneFile =
    R"([{"channelName":"A","subFileList":[{"name":"a.mp4","duration":5,"startTime":"2024-03-01 08:00:01:000"}]}])";

struct Saved {
  std::string record_sn;
  Course course;
};

// This suite's waits allow a longer limit by default.
template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit = 10s) {
  return testsupport::Eventually(f, limit);
}

inline void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A path split at every "/", as the routes take it.
inline std::vector<std::string> Parts(const fs::path& p) {
  std::vector<std::string> parts;
  std::string s = p.string();
  std::size_t start = 0;
  while (true) {
    auto at = s.find('/', start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

inline unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A meta file with the given "fileList" (JSON text).
inline std::string MetaJson(const std::string& file_list, const std::string& creation = "2024-03-01 08:00:00:123") {
  return fmt::format(R"({{"metaFile":"m","recordId":"r1","liveId":"L9","creationTime":"{}","fileList":{}}})", creation,
                     file_list);
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    base_ = fs::temp_directory_path() / fmt::format("stelvo_watch_{}_{}", getpid(), counter++);
    root_ = base_ / "ftp";
    fs::create_directories(root_);
  }
  void TearDown() override {
    if (watcher_) watcher_->Close();
    watcher_.reset();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  internal::watcher::Options MakeOptions() {
    internal::watcher::Options o;
    o.root = root_.string();
    o.settle = settle_;
    o.save = [this](const std::string& record_sn, Course& c) -> framework::errors::Status {
      if (throw_saves_ > 0 && throw_saves_-- > 0) throw std::runtime_error("store exploded");
      if (fail_saves_ > 0 && fail_saves_-- > 0) return framework::errors::Fail("store restarting");
      std::lock_guard lock(mu_);
      saved_.push_back({record_sn, c});
      return {};
    };
    o.space = [this](const std::string& device_id) -> framework::errors::Result<std::string> {
      std::lock_guard lock(mu_);
      lookups_.push_back(device_id);
      if (device_id == "7") return std::string("Room 7");
      return framework::errors::Fail("no device " + device_id);
    };
    o.now = [this] { return now_; };
    // The catalogue: what was saved here, plus what a test put in before.
    o.known = [this](const std::string& path) -> framework::errors::Result<bool> {
      std::lock_guard lock(mu_);
      return KnownLocked().contains(path);
    };
    o.known_among = [this](const std::vector<std::string>& paths) -> framework::errors::Result<std::set<std::string>> {
      std::lock_guard lock(mu_);
      const auto all = KnownLocked();
      std::set<std::string> known;
      for (const auto& p : paths) {
        if (all.contains(p)) known.insert(p);
      }
      return known;
    };
    // A renamed folder moves the stored courses' paths.
    o.moved = [this](const std::string& from, const std::string& to) -> framework::errors::Status {
      std::lock_guard lock(mu_);
      for (auto& s : saved_) {
        auto& path = s.course.JSONPath;
        if (path.starts_with(from + "/")) path = to + path.substr(from.size());
      }
      return {};
    };
    o.rescan = rescan_;
    o.retry = retry_;
    o.max_watches = max_watches_;
    if (spawn_) o.spawn = spawn_;
    o.openat2 = openat2_;
    o.root_retry = 50ms;
    return o;
  }

  // A watcher that is not started (for the routes called directly).
  std::shared_ptr<internal::watcher::FileWatcher> Plain() {
    return std::make_shared<internal::watcher::FileWatcher>(nullptr, MakeOptions());
  }

  // Init and Run, then wait until the first walk watched `ready`.
  void Start(const fs::path& ready) {
    watcher_ = std::make_shared<internal::watcher::FileWatcher>(nullptr, MakeOptions());
    ASSERT_TRUE(watcher_->Init());
    watcher_->Run();
    ASSERT_TRUE(Eventually([&] { return watcher_->Watching(ready.string()); })) << ready;
  }

  // A recording folder below the root, made before the start and watched.
  fs::path StartIn(const std::string& name) {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    Start(folder);
    return folder;
  }

  // Waits until every event so far has been handled and nothing is waiting
  // or being handled: a check that no (second) course came means something
  // only then. A folder made now is watched only after the events before it
  // were read.
  bool Settled() {
    const fs::path marker = root_ / fmt::format(".settled{}", settled_++);
    fs::create_directory(marker);
    return Eventually([&] { return watcher_->Watching(marker.string()); }) &&
           Eventually([&] { return watcher_->Idle(); });
  }

  std::vector<Saved> SavedCourses() {
    std::lock_guard lock(mu_);
    return saved_;
  }
  std::set<std::string> KnownLocked() const {
    std::set<std::string> known = catalogue_;
    for (const auto& s : saved_) known.insert(s.course.JSONPath);
    return known;
  }
  std::vector<std::string> Lookups() {
    std::lock_guard lock(mu_);
    return lookups_;
  }

  fs::path base_, root_;
  std::chrono::milliseconds settle_{50};
  bool openat2_ = true;
  int settled_ = 0;
  std::atomic<int> throw_saves_{0};  // saves that throw before one stores
  std::atomic<int> fail_saves_{0};   // saves that fail before one stores
  std::chrono::milliseconds rescan_{std::chrono::minutes(5)};
  std::chrono::milliseconds retry_{std::chrono::seconds(10)};
  std::size_t max_watches_ = 0;
  framework::middleware::Spawner spawn_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  std::shared_ptr<internal::watcher::FileWatcher> watcher_;
  std::mutex mu_;
  std::vector<Saved> saved_;
  std::set<std::string> catalogue_;  // description files stored before the start
  std::vector<std::string> lookups_;
};

}  // namespace watchertest
