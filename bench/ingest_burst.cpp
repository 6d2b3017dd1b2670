// A burst of recordings: 2,000 recording folders (one meta file and three
// media files each) written at once into a watched tree, stored in MariaDB.
// Our time runs from the first folder until every course is stored; the
// floor is one size-stable wait (two seconds) plus storing the same 2,000
// courses with their media through the data-access layer directly, one after
// another. Also: every recording stored exactly once, the threads the
// watcher adds at peak, and the growth of the resident set.
//
// Run from the source tree (the migrations are read from ./migrations) or
// with STELVO_SOURCE_DIR set. BENCH_RECORDINGS and BENCH_DEVICES change the
// burst (2,000 recordings in one device folder by default: a device flushing
// its backlog, each meta file listing the device folder above it).
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.h"
#include "framework/config/config.h"
#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper.h"
#include "internal/model/course.h"
#include "internal/watcher/file_watcher.h"
#include "support/services.h"
#include "support/store_sections.h"
#include "tools/db/engine.h"
#include "tools/netdisk/client.h"
#include "tools/snowflake.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 1000ms;  // one step; the wait is two

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ingest_burst: %s\n", what.c_str());
  std::exit(1);
}

// A /proc/self/status field ("Threads:", "VmRSS:") as a number.
long StatusField(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

std::string MetaFile(int i) {
  std::string files;
  for (int k = 0; k < 3; ++k) {
    files += fmt::format(
        R"({}{{"channelName":"ch{}","previewImageName":"c{}.jpg","subFileList":[{{"name":"m{}.mp4","size":1024,)"
        R"("duration":{},"startTime":"2026-03-01 08:{:02}:00:000"}}]}})",
        k > 0 ? "," : "", k, k, k, 600 + k, i % 60);
  }
  return fmt::format(R"({{"recordId":"r{}","liveId":"L{}","creationTime":"2026-03-01 08:00:00:000","fileList":[{}]}})",
                     i, i, files);
}

std::string FolderName(int i) { return fmt::format("G{}_Course{}_Teacher_T{}", i % 6 + 1, i, i % 40); }

// The course the watcher makes of recording i, built the same way.
internal::model::Course CourseOf(const fs::path& folder, int i) {
  internal::model::Course c;
  c.SN = tools::SnowflakeCode();
  c.Name = fmt::format("Course{}", i);
  c.Grade = fmt::format("G{}", i % 6 + 1);
  c.TeacherName = "Teacher";
  c.TeacherSN = fmt::format("T{}", i % 40);
  c.LiveID = fmt::format("L{}", i);
  c.JSONPath = (folder / "meta.json").string();
  c.StartedAt = std::chrono::system_clock::now();
  for (int k = 0; k < 3; ++k) {
    internal::model::Media m;
    m.CourseSN = c.SN;
    m.Channel = fmt::format("ch{}", k);
    m.Path = (folder / fmt::format("m{}.mp4", k)).string();
    m.Cover = (folder / fmt::format("c{}.jpg", k)).string();
    m.Size = 1024;
    m.Duration = 600 + k;
    m.StartedAt = c.StartedAt;
    m.Status = 1;
    c.Medias.push_back(m);
    c.MediasCount++;
    c.MediaDuration += m.Duration;
    c.Duration = std::max(c.Duration, m.Duration);
  }
  return c;
}

std::int64_t Count(tools::db::Engine& db, const char* sql) {
  auto row = db.QueryRow(sql);
  return row && *row ? (*row)->Int(0) : -1;
}

}  // namespace

int main() {
  const int recordings = EnvInt("BENCH_RECORDINGS", 2000);
  const int devices = std::max(1, EnvInt("BENCH_DEVICES", 1));
  framework::log::SetLevel(framework::log::Level::Fatal);

  const std::string name = fmt::format("stelvo_bench_ingest_{}", getpid());
  if (!benchdb::Admin("mysql", fmt::format("CREATE DATABASE {}", name))) Die("cannot create the bench database");
  auto cfg = benchdb::Config("mysql", name);
  framework::config::Store store;
  (void)store.LoadText(
      fmt::format("db:\n  type: mysql\n  host: '{}'\n  port: {}\n  username: '{}'\n  password: '{}'\n  database: {}\n"
                  "  sslMode: disable\n  autoMigrate: true\n  migrationPath: '{}/migrations/mysql'\n",
                  cfg.host, cfg.port, cfg.username, cfg.password, name, testsupport::SourceDir()));
  tools::db::EngineOptions eo;
  eo.sql_log_sink = [](std::string_view) {};
  auto engine = testsupport::OpenEngine(store, "db", eo);
  if (!engine) Die("open: " + engine.error().Text());
  auto db = *engine;
  internal::dao::Dao dao(db, nullptr, nullptr, internal::dao::DaoOptions{});
  auto helper = std::make_shared<internal::helper::Helper>(
      tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), dao);

  const fs::path base = fs::temp_directory_path() / fmt::format("stelvo_ingest_burst_{}", getpid());
  const fs::path root = base / "ftp";
  auto folder_of = [&](int i) { return root / fmt::format("dev{}", i % devices) / FolderName(i); };

  // The floor: one wait plus the same courses stored directly, by as many
  // threads as the watcher has workers (the faster of that and one thread).
  auto direct_save = [&](int threads) {
    std::atomic<int> next{0};
    auto start = Clock::now();
    std::vector<std::thread> savers;
    for (int t = 0; t < threads; ++t) {
      savers.emplace_back([&] {
        for (int i = next++; i < recordings; i = next++) {
          auto c = CourseOf(folder_of(i), i);
          if (auto st = dao.SaveCourse("", c); !st) Die("direct save: " + st.error().Text());
        }
      });
    }
    for (auto& s : savers) s.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    (void)db->Exec("DELETE FROM medias");
    (void)db->Exec("DELETE FROM courses");
    return took;
  };
  const double direct_one = direct_save(1);
  const double direct_pool = direct_save(static_cast<int>(internal::watcher::Options{}.workers));
  const double direct = std::min(direct_one, direct_pool);
  const double floor = direct + 2 * std::chrono::duration<double>(kSettle).count();

  for (int d = 0; d < devices; ++d) fs::create_directories(root / fmt::format("dev{}", d));
  internal::watcher::Options o;
  o.root = root.string();
  o.settle = kSettle;
  const long threads_before = StatusField("Threads:");
  const long rss_before = StatusField("VmRSS:");
  auto watcher = std::make_shared<internal::watcher::FileWatcher>(helper, o);
  if (!watcher->Init()) Die("init");
  watcher->Run();
  for (int d = 0; d < devices; ++d) {
    auto dir = root / fmt::format("dev{}", d);
    for (int i = 0; i < 500 && !watcher->Watching(dir.string()); ++i) std::this_thread::sleep_for(10ms);
  }
  while (!watcher->Idle()) std::this_thread::sleep_for(10ms);

  std::atomic<bool> sampling{true};
  std::atomic<long> peak_threads{0}, peak_rss{0};
  std::thread sampler([&] {
    while (sampling) {
      peak_threads = std::max(peak_threads.load(), StatusField("Threads:"));
      peak_rss = std::max(peak_rss.load(), StatusField("VmRSS:"));
      std::this_thread::sleep_for(5ms);
    }
  });

  const auto start = Clock::now();
  for (int i = 0; i < recordings; ++i) {
    const fs::path folder = folder_of(i);
    fs::create_directory(folder);
    for (int k = 0; k < 3; ++k) std::ofstream(folder / fmt::format("m{}.mp4", k)) << std::string(1024, 'v');
    std::ofstream(folder / "meta.json") << MetaFile(i);
  }
  const double written = std::chrono::duration<double>(Clock::now() - start).count();
  const auto limit = start + std::chrono::seconds(120);
  while (Count(*db, "SELECT COUNT(*) FROM courses") < recordings && Clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  // Anything stored twice would come within another wait.
  std::this_thread::sleep_for(3 * kSettle);
  while (!watcher->Idle()) std::this_thread::sleep_for(10ms);
  sampling = false;
  sampler.join();

  const auto courses = Count(*db, "SELECT COUNT(*) FROM courses");
  const auto distinct = Count(*db, "SELECT COUNT(DISTINCT json_path) FROM courses");
  const auto medias = Count(*db, "SELECT COUNT(*) FROM medias");
  watcher->Close();
  db->Close();
  benchdb::Admin("mysql", fmt::format("DROP DATABASE {}", name));
  std::error_code ec;
  fs::remove_all(base, ec);

  const bool once = courses == recordings && distinct == recordings && medias == 3L * recordings;
  std::printf("recordings %d in %d device folders, written in %.2f s\n", recordings, devices, written);
  std::printf(
      "floor %.2f s (direct saves %.2f s, one thread %.2f s, %zu threads %.2f s; + one %.0f s wait), ours %.2f s\n",
      floor, direct, direct_one, internal::watcher::Options{}.workers, direct_pool,
      2 * std::chrono::duration<double>(kSettle).count(), ours);
  std::printf("stored: %lld courses (%lld distinct description files), %lld media; each once: %s\n",
              static_cast<long long>(courses), static_cast<long long>(distinct), static_cast<long long>(medias),
              once ? "yes" : "NO");
  std::printf("threads added at peak: %ld (goal <= 32); RSS growth at peak: %.1f MiB (goal < 64)\n",
              peak_threads - threads_before, static_cast<double>(peak_rss - rss_before) / 1024.0);
  std::printf("ingest_burst: ratio %.2f (goal 0.67)\n", once ? floor / ours : 0.0);
  return once ? 0 : 1;
}
