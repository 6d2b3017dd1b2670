// The watcher's catch-up at years of data: BENCH_COURSES catalogued courses
// (1,000,000 unless set) and BENCH_NEW new description files (1,000) in a
// tree that also holds as many catalogued ones. From the watcher's start
// until every new file was handed to the store (a counter here: the store's
// own cost is ingest_burst's) and nothing is left to do: the time, and the
// growth of the resident set at its peak. Beside it, for comparison, what
// reading every stored description path costs (time and memory).
//
// Run from the source tree (the migrations are read from ./migrations) or
// with STELVO_SOURCE_DIR set; BENCH_ENGINE picks "mysql" (default) or
// "postgres". The database stelvo_bench_catch_up_<size> stays for later runs
// (drop it by hand).
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/watcher/file_watcher.h"
#include "scale_db.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scaledb::Run;

constexpr double kGoalSeconds = 60;
constexpr double kGoalMiB = 64;
constexpr std::int64_t kChunk = 100000;
// Fixed, so that the kept database's paths name it in every run.
const fs::path kRoot = "/tmp/stelvo_bench_catch_up/ftp";

long StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

void Fill(const std::string& type, tools::db::Engine& db, std::int64_t courses) {
  const bool my = type == "mysql";
  for (std::int64_t from = 1; from <= courses; from += kChunk) {
    const std::int64_t to = std::min(courses, from + kChunk - 1);
    const std::string src =
        my ? fmt::format("seq_{}_to_{} AS g", from, to) : fmt::format("generate_series({}, {}) AS g(seq)", from, to);
    Run(db, fmt::format("INSERT INTO courses (sn, name, teacher_sn, json_path, state, started_at, created_at, "
                        "updated_at) SELECT CAST(20200000000000 + seq AS {}), CONCAT('course ', seq), 'T1', "
                        "CONCAT('{}/dev/old', seq, '/meta.json'), 0, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, "
                        "CURRENT_TIMESTAMP FROM {}",
                        my ? "CHAR" : "TEXT", kRoot.string(), src));
    std::printf("  %lld courses\r", static_cast<long long>(to));
    std::fflush(stdout);
  }
  std::printf("\n");
}

void WriteMeta(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "meta.json")
      << R"({"creationTime":"2026-03-01 08:00:00:000","fileList":[{"channelName":"A","subFileList":[)"
         R"({"name":"a.mp4","duration":5,"startTime":"2026-03-01 08:00:01:000"}]}]})";
}

}  // namespace

int main() {
  const std::int64_t courses = scaledb::EnvSize("BENCH_COURSES", 1000000);
  const std::int64_t fresh = scaledb::EnvSize("BENCH_NEW", 1000);
  const char* engine = std::getenv("BENCH_ENGINE");
  const std::string type = engine != nullptr && *engine != '\0' ? engine : "mysql";
  framework::log::SetLevel(framework::log::Level::Fatal);

  auto db = scaledb::Prepare(type, fmt::format("stelvo_bench_catch_up_{}", courses), courses,
                             [&](tools::db::Engine& e) { Fill(type, e, courses); });
  internal::dao::Dao dao(db, nullptr, nullptr, internal::dao::DaoOptions{});

  std::error_code ec;
  fs::remove_all(kRoot, ec);
  for (std::int64_t i = 1; i <= fresh; ++i) {
    WriteMeta(kRoot / "dev" / fmt::format("old{}", i * (courses / fresh)));  // catalogued
    WriteMeta(kRoot / "dev" / fmt::format("new{}", i));
  }

  std::atomic<std::int64_t> handed{0};
  internal::watcher::Options o;
  o.root = kRoot.string();
  o.settle = 100ms;
  o.save = [&](const std::string&, internal::model::Course&) -> framework::errors::Status {
    ++handed;
    return {};
  };
  o.space = [](const std::string&) -> framework::errors::Result<std::string> { return std::string(); };
  o.known = [&](const std::string& path) { return dao.CourseJSONPathKnown(path); };
  o.known_among = [&](const std::vector<std::string>& paths) { return dao.KnownCourseJSONPaths(paths); };

  const long rss_before = StatusKiB("VmRSS:");
  std::atomic<bool> sampling{true};
  std::atomic<long> peak{rss_before};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), StatusKiB("VmRSS:"));
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto start = Clock::now();
  auto watcher = std::make_shared<internal::watcher::FileWatcher>(nullptr, o);
  if (!watcher->Init()) scaledb::Die("init");
  watcher->Run();
  const auto limit = start + std::chrono::seconds(600);
  while ((handed < fresh || !watcher->Idle()) && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  sampling = false;
  sampler.join();
  watcher->Close();
  const double grew = static_cast<double>(peak - rss_before) / 1024.0;

  // For comparison: every stored path read into memory.
  const long before_all = StatusKiB("VmRSS:");
  const auto all_start = Clock::now();
  std::set<std::string> all;
  {
    auto rows = db->Query("SELECT json_path FROM courses WHERE json_path IS NOT NULL");
    if (!rows) scaledb::Die(rows.error().Text());
    for (const auto& r : *rows) all.insert(r.Text("json_path"));
  }
  const double all_took = std::chrono::duration<double>(Clock::now() - all_start).count();
  const double all_grew = static_cast<double>(StatusKiB("VmRSS:") - before_all) / 1024.0;

  fs::remove_all(kRoot.parent_path(), ec);
  (void)db->Close();
  std::printf("%s: %lld catalogued courses, %lld new and %lld catalogued description files in the tree\n", type.c_str(),
              static_cast<long long>(courses), static_cast<long long>(fresh), static_cast<long long>(fresh));
  std::printf("handed to the store: %lld (each new file once: %s)\n", static_cast<long long>(handed.load()),
              handed == fresh ? "yes" : "NO");
  std::printf("reading every stored path instead: %.2f s, %.1f MiB (%zu paths)\n", all_took, all_grew, all.size());
  std::printf("catch_up: %.2f s (goal < %.0f s), peak RSS growth %.1f MiB (goal < %.0f MiB)\n", took, kGoalSeconds,
              grew, kGoalMiB);
  return handed == fresh && took < kGoalSeconds && grew < kGoalMiB ? 0 : 1;
}
