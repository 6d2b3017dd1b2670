// 50 writers doing what the server does to its catalogue at once: audited
// requests (SaveLog), watcher saves (SaveCourse with three media files),
// recycling and restoring a course (DeleteCourse, BackCourse). Ours runs
// them on the migrated schema, whose triggers keep the list counters in the
// writing transaction; the reference runs the same statements on the same
// schema with every trigger dropped. The
// ratio is ours over the reference in writes per second, the worse of the
// two engines; goal 0.8.
//
// Run from the source tree (the migrations are read from ./migrations) or
// with STELVO_SOURCE_DIR set. BENCH_WRITERS (50) and BENCH_SECONDS (5) change
// the run; BENCH_DROP (a comma-separated list of parts of trigger names:
// "courses_count" for the course counts, "audit_logs_count" for the audit
// total, "day" for the audit log's day counts, "truncate" for PostgreSQL's
// TRUNCATE triggers) drops only the matching triggers on the reference side,
// to tell what each counter costs.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.h"
#include "framework/config/config.h"
#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/model/course.h"
#include "support/services.h"
#include "support/store_sections.h"
#include "tools/db/engine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kGoalRatio = 0.8;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "concurrent_writes: %s\n", what.c_str());
  std::exit(1);
}

internal::model::Course NewCourse(const std::string& sn, int writer) {
  internal::model::Course c;
  c.SN = sn;
  c.Name = "Lesson " + sn;
  c.TeacherSN = fmt::format("T{}", writer % 40);
  c.TeacherName = "Teacher";
  c.StartedAt = std::chrono::system_clock::now();
  for (int k = 0; k < 3; ++k) {
    internal::model::Media m;
    m.CourseSN = sn;
    m.Channel = fmt::format("ch{}", k);
    m.Path = fmt::format("/ftp/{}/m{}.mp4", sn, k);
    m.StartedAt = c.StartedAt;
    c.Medias.push_back(m);
  }
  return c;
}

// Whether a trigger is dropped for the reference side: every one, or those
// whose name holds a part listed in BENCH_DROP.
bool Dropped(const std::string& trigger) {
  const char* only = std::getenv("BENCH_DROP");
  if (only == nullptr || *only == '\0') return true;
  std::string list = only;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = std::min(list.find(',', at), list.size());
    std::string part = list.substr(at, end - at);
    if (!part.empty() && trigger.find(part) != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

// The triggers of the bench database, dropped for the reference side.
void DropTriggers(tools::db::Engine& db, bool mysql) {
  auto found = db.Query(mysql ? "SELECT trigger_name AS t, event_object_table AS o FROM information_schema.triggers "
                                "WHERE trigger_schema = DATABASE()"
                              : "SELECT t.tgname AS t, c.relname AS o FROM pg_trigger t "
                                "JOIN pg_class c ON c.oid = t.tgrelid WHERE NOT t.tgisinternal");
  if (!found) Die("list triggers: " + found.error().Text());
  for (const auto& r : *found) {
    if (!Dropped(r.Text("t"))) continue;
    auto sql = mysql ? fmt::format("DROP TRIGGER `{}`", r.Text("t"))
                     : fmt::format("DROP TRIGGER \"{}\" ON \"{}\"", r.Text("t"), r.Text("o"));
    if (auto st = db.Exec(sql); !st) Die(sql + ": " + st.error().Text());
  }
}

struct Run {
  double per_second = 0;
  long failures = 0;
};

// `writers` threads for `seconds`, each looping: an audit entry, a course
// saved, a course recycled and restored, another audit entry.
Run Measure(const std::string& type, bool triggers, int writers, int seconds) {
  const bool mysql = type == "mysql";
  const std::string name = fmt::format("stelvo_bench_cw_{}_{}", getpid(), triggers ? "on" : "off");
  if (!benchdb::Admin(type, mysql ? fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", name)
                                  : fmt::format("CREATE DATABASE \"{}\"", name))) {
    Die("cannot create the bench database on " + type);
  }
  auto cfg = benchdb::Config(type, name);
  framework::config::Store store;
  (void)store.LoadText(
      fmt::format("db:\n  type: {}\n  host: '{}'\n  port: {}\n  username: '{}'\n  password: '{}'\n  database: {}\n"
                  "  sslMode: disable\n  autoMigrate: true\n  migrationPath: '{}/migrations/{}'\n",
                  type, cfg.host, cfg.port, cfg.username, cfg.password, name, testsupport::SourceDir(), type));
  tools::db::EngineOptions eo;
  eo.sql_log_sink = [](std::string_view) {};
  eo.db.pool_size = static_cast<size_t>(writers) + 8;
  Run out;
  {
    auto engine = testsupport::OpenEngine(store, "db", eo);
    if (!engine) Die("open: " + engine.error().Text());
    auto db = *engine;
    if (!triggers) DropTriggers(*db, mysql);
    internal::dao::Dao dao(db, nullptr, nullptr, internal::dao::DaoOptions{});
    std::atomic<long> done{0}, failed{0};
    std::atomic<std::int64_t> next_sn{10000000000000};
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        auto count = [&](bool ok) { ok ? ++done : ++failed; };
        while (Clock::now() < until) {
          internal::model::AuditLog entry;
          entry.Action = "编辑课程";
          entry.UserID = w;
          count(dao.SaveLog(entry).has_value());
          std::string sn = std::to_string(next_sn++);
          auto c = NewCourse(sn, w);
          count(dao.SaveCourse("", c).has_value());
          count(dao.DeleteCourse(sn).has_value());
          count(dao.BackCourse(sn).has_value());
        }
      });
    }
    for (auto& t : threads) t.join();
    out.per_second = static_cast<double>(done) / seconds;
    out.failures = failed;
    db->Close();
  }
  (void)benchdb::Admin(type, mysql ? fmt::format("DROP DATABASE IF EXISTS `{}`", name)
                                   : fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", name));
  return out;
}

}  // namespace

int main() {
  const int writers = std::max(1, EnvInt("BENCH_WRITERS", 50));
  const int seconds = std::max(1, EnvInt("BENCH_SECONDS", 5));
  framework::log::SetLevel(framework::log::Level::Fatal);
  double worst = 1e9;
  for (const std::string type : {"mysql", "postgres"}) {
    Run without = Measure(type, false, writers, seconds);
    Run with = Measure(type, true, writers, seconds);
    const double ratio = without.per_second > 0 ? with.per_second / without.per_second : 0;
    worst = std::min(worst, ratio);
    std::printf(
        "%-8s %d writers, %d s: with triggers %.0f writes/s (%ld failed), without %.0f writes/s (%ld failed)"
        " | ratio %.2f%s\n",
        type.c_str(), writers, seconds, with.per_second, with.failures, without.per_second, without.failures, ratio,
        ratio < kGoalRatio ? " (ratio below goal)" : "");
  }
  std::printf("concurrent_writes: ratio %.2f (goal %.1f)\n", worst, kGoalRatio);
  return 0;
}
