#pragma once
// A benchmark's large database, kept between runs: filled once in bulk
// under the schema before the list indexes (migrations up to 000002), then
// brought to the latest version with the time that took printed, so the
// indexes' migration is measured on a populated database. A marker table
// holds the size it was filled for; a run finding it skips the fill.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_db.h"
#include "support/services.h"
#include "tools/db/engine.h"

namespace scaledb {

[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(2);
}

inline std::int64_t EnvSize(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoll(v) : fallback;
}

// The engine on `database`, migrated with the files of `dir`.
inline std::shared_ptr<tools::db::Engine> Open(const std::string& type, const std::string& database,
                                               const std::string& dir) {
  std::string error;
  auto engine = benchdb::OpenMigrated(type, database, error, 0, dir);
  if (!engine) Die("open " + database + ": " + error);
  return engine;
}

inline void Run(tools::db::Engine& db, const std::string& sql) {
  if (auto r = db.Exec(sql); !r) Die("statement failed: " + r.error().Text() + "\n" + sql.substr(0, 300));
}

// `database` holding what `fill` writes (rows in bulk) for `size`, at the
// latest schema version.
inline std::shared_ptr<tools::db::Engine> Prepare(const std::string& type, const std::string& database,
                                                  std::int64_t size,
                                                  const std::function<void(tools::db::Engine&)>& fill) {
  const std::string all = testsupport::SourceDir() + "/migrations/" + type;
  (void)benchdb::Admin(type, "CREATE DATABASE " + database);
  {
    auto db = Open(type, database, all);
    auto marker = db->QueryRow("SELECT size FROM bench_marker");
    if (marker && *marker && (**marker).Int("size") == size) return db;
    (void)db->Close();
  }
  std::printf("%s: filling %s for %lld (once; kept for later runs)\n", type.c_str(), database.c_str(),
              static_cast<long long>(size));
  std::fflush(stdout);
  (void)benchdb::Admin(type,
                       type == "mysql" ? "DROP DATABASE " + database : "DROP DATABASE " + database + " WITH (FORCE)");
  if (!benchdb::Admin(type, "CREATE DATABASE " + database)) Die("cannot create " + database);
  // The schema before the list indexes.
  auto before = std::filesystem::temp_directory_path() / fmt::format("stelvo_bench_mig_{}", getpid());
  std::filesystem::create_directories(before);
  for (const auto& e : std::filesystem::directory_iterator(all)) {
    auto name = e.path().filename().string();
    if (name.rfind("000001_", 0) == 0 || name.rfind("000002_", 0) == 0) {
      std::filesystem::copy_file(e.path(), before / name);
    }
  }
  auto start = std::chrono::steady_clock::now();
  {
    auto db = Open(type, database, before.string());
    fill(*db);
    (void)db->Close();
  }
  std::filesystem::remove_all(before);
  double filled = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  auto db = Open(type, database, all);
  double migrated = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: filled in %.1f s; migrations after 000002 (list indexes, counts) on the filled tables: %.1f s\n",
              type.c_str(), filled, migrated);
  // Statistics (and, on PostgreSQL, the visibility map that index-only
  // scans need) as a running server would have them.
  Run(*db, type == "mysql" ? "ANALYZE TABLE courses, medias, uploads, audit_logs" : "VACUUM ANALYZE");
  Run(*db, "CREATE TABLE bench_marker (size BIGINT NOT NULL)");
  Run(*db, fmt::format("INSERT INTO bench_marker (size) VALUES ({})", size));
  std::fflush(stdout);
  return db;
}

struct Figures {
  double p50 = 0;
  double p99 = 0;
};

// p50 and p99 in ms of `rounds` calls (fewer when they take more than
// `budget_s` together), after one warm-up call; `before`, when set, runs
// ahead of each call and is not timed.
inline Figures Time(const std::function<bool()>& call, int rounds, double budget_s,
                    const std::function<void()>& before = {}) {
  if (before) before();
  if (!call()) Die("call failed");
  std::vector<double> ms;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (before) before();
    auto start = std::chrono::steady_clock::now();
    if (!call()) Die("call failed");
    auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    if (i >= 4 && std::chrono::duration<double>(end - begin).count() > budget_s) break;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.50), at(0.99)};
}

}  // namespace scaledb
