// 50 writers doing what the server does to its catalogue at once: audited
// requests (SaveLog), watcher saves (SaveCourse with three media files),
// recycling and restoring a course (DeleteCourse, BackCourse). Ours runs
// them on the migrated schema, whose triggers keep the list counters in the
// writing transaction; the reference runs the same statements on the same
// schema with every trigger dropped. The ratio is ours over the reference
// in writes per second, the median over rounds in which the two take turns,
// the worse of the two engines; goal 0.8.
//
// Run from the source tree (the migrations are read from ./migrations) or
// with STELVO_SOURCE_DIR set. BENCH_WRITERS (50), BENCH_SECONDS (5 a side)
// and BENCH_ROUNDS (5 turns a side) change the run, BENCH_ENGINES
// ("mysql,postgres") which engines it runs on; BENCH_DROP (a comma-separated list of parts of trigger names:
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.h"
#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/model/course.h"
#include "support/services.h"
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

struct Tally {
  long done = 0;
  long failed = 0;
  double seconds = 0;
  double PerSecond() const { return seconds > 0 ? static_cast<double>(done) / seconds : 0; }
};

// One side's database: migrated, its triggers kept or dropped, open for
// the writers until the side is done.
class Side {
 public:
  Side(const std::string& type, bool triggers, int writers)
      : type_(type),
        mysql_(type == "mysql"),
        name_(fmt::format("stelvo_bench_cw_{}_{}", getpid(), triggers ? "on" : "off")) {
    if (!benchdb::Admin(type, mysql_ ? fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", name_)
                                     : fmt::format("CREATE DATABASE \"{}\"", name_))) {
      Die("cannot create the bench database on " + type);
    }
    std::string error;
    db_ = benchdb::OpenMigrated(type, name_, error, static_cast<std::size_t>(writers) + 8);
    if (!db_) Die("open: " + error);
    if (!triggers) DropTriggers(*db_, mysql_);
    dao_ = std::make_unique<internal::dao::Dao>(db_, nullptr, nullptr, internal::dao::DaoOptions{});
  }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;
  ~Side() {
    dao_.reset();
    db_->Close();
    db_.reset();
    (void)benchdb::Admin(type_, mysql_ ? fmt::format("DROP DATABASE IF EXISTS `{}`", name_)
                                       : fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", name_));
  }

  // `writers` threads for `seconds`, each looping: an audit entry, a course
  // saved, a course recycled and restored. Adds to the side's tally and
  // answers this turn's writes a second.
  double RunFor(int writers, double seconds) {
    std::atomic<long> done{0}, failed{0};
    const auto began = Clock::now();
    const auto until = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        auto count = [&](bool ok) { ok ? ++done : ++failed; };
        while (Clock::now() < until) {
          internal::model::AuditLog entry;
          entry.Action = "编辑课程";
          entry.UserID = w;
          count(dao_->SaveLog(entry).has_value());
          std::string sn = std::to_string(next_sn_++);
          auto c = NewCourse(sn, w);
          count(dao_->SaveCourse("", c).has_value());
          count(dao_->DeleteCourse(sn).has_value());
          count(dao_->BackCourse(sn).has_value());
        }
      });
    }
    for (auto& t : threads) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    tally_.done += done;
    tally_.failed += failed;
    tally_.seconds += took;
    return static_cast<double>(done) / took;
  }

  const Tally& Total() const { return tally_; }

 private:
  std::string type_;
  bool mysql_;
  std::string name_;
  std::shared_ptr<tools::db::Engine> db_;
  std::unique_ptr<internal::dao::Dao> dao_;
  std::atomic<std::int64_t> next_sn_{10000000000000};
  Tally tally_;
};

}  // namespace

int main() {
  const int writers = std::max(1, EnvInt("BENCH_WRITERS", 50));
  const int seconds = std::max(1, EnvInt("BENCH_SECONDS", 5));
  const int rounds = std::max(1, EnvInt("BENCH_ROUNDS", 5));
  const char* engines = std::getenv("BENCH_ENGINES");
  const std::string only = engines != nullptr ? engines : "mysql,postgres";
  framework::log::SetLevel(framework::log::Level::Fatal);
  double worst = 1e9;
  for (const std::string type : {"mysql", "postgres"}) {
    if (only.find(type) == std::string::npos) continue;
    Side without(type, false, writers);
    Side with(type, true, writers);
    // The sides take turns in short rounds, each first in every other one,
    // and the ratio is the median of the rounds' ratios: a flush or
    // checkpoint of the engine's that falls on one side's turn moves one
    // round, not the figure.
    const double slice = static_cast<double>(seconds) / rounds;
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
      const bool off_first = r % 2 == 0;
      const double a = (off_first ? without : with).RunFor(writers, slice);
      const double b = (off_first ? with : without).RunFor(writers, slice);
      const double off = off_first ? a : b;
      const double on = off_first ? b : a;
      ratios.push_back(off > 0 ? on / off : 0);
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios.size() % 2 == 1 ? ratios[ratios.size() / 2]
                                                : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    worst = std::min(worst, ratio);
    const Tally& off = without.Total();
    const Tally& on = with.Total();
    std::printf(
        "%-8s %d writers, %d s a side in %d rounds: with triggers %.0f writes/s (%ld failed), without %.0f writes/s "
        "(%ld failed) | rounds' ratios %.2f-%.2f, median %.2f%s\n",
        type.c_str(), writers, seconds, rounds, on.PerSecond(), on.failed, off.PerSecond(), off.failed, ratios.front(),
        ratios.back(), ratio, ratio < kGoalRatio ? " (below goal)" : "");
  }
  std::printf("concurrent_writes: ratio %.2f (goal %.1f)\n", worst, kGoalRatio);
  return 0;
}
