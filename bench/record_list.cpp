// The course list with its media preloaded, one page holding the whole
// catalogue ("limit" 0xFFFFFFFF): rows per second through RecordList against
// plain SELECTs of the same rows (courses, their media, the user's uploads)
// through the same engine, on both engines and two catalogue sizes, so that
// a cost growing faster than the rows shows as a falling ratio.
//
// Run from the source tree (the migrations are read from ./migrations) or
// with STELVO_SOURCE_DIR set.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_db.h"
#include "internal/dao/dao.h"
#include "internal/dao/rows.h"
#include "support/services.h"
#include "tools/db/connection.h"
#include "tools/db/database_config.h"
#include "tools/db/engine.h"

namespace {

constexpr int kMediaPerCourse = 5;
constexpr int kRounds = 3;

using benchdb::Admin;
using benchdb::OpenMigrated;

// Best of kRounds, in seconds.
double Best(const std::function<bool()>& run) {
  double best = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// {ours rows/s, plain rows/s} for a catalogue of `courses`.
std::pair<double, double> Measure(const std::string& type, int courses) {
  std::string name = fmt::format("stelvo_bench_list_{}", getpid());
  if (!Admin(type, fmt::format("CREATE DATABASE {}", name))) {
    std::fprintf(stderr, "cannot create the bench database\n");
    std::exit(1);
  }
  std::string error;
  auto db = OpenMigrated(type, name, error);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", error.c_str());
    std::exit(1);
  }
  constexpr int kBatch = 1000;
  // Every row has its times, as saved rows do: a course every 37 minutes
  // from 2025-09-01 on, crossing the changes of daylight saving of zones
  // that have them.
  auto at = [](int i) {
    using namespace std::chrono;
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", sys_days(year{2025} / 9 / 1) + minutes(37) * i);
  };
  for (int from = 0; from < courses; from += kBatch) {
    std::string c = "INSERT INTO courses (sn, name, teacher_name, state, started_at, created_at, updated_at) VALUES ";
    std::string m = "INSERT INTO medias (course_sn, channel, path, size, started_at, created_at, updated_at) VALUES ";
    for (int i = from; i < std::min(courses, from + kBatch); ++i) {
      std::string t = at(i);
      c += fmt::format("{}('{}', 'course {}', 'teacher', 0, '{}', '{}', '{}')", i > from ? "," : "",
                       20260000000000LL + i, i, t, t, t);
      for (int k = 0; k < kMediaPerCourse; ++k) {
        m += fmt::format("{}('{}', 'channel {}', '/ftp/dev/{}/{}.mp4', 1024, '{}', '{}', '{}')",
                         i > from || k > 0 ? "," : "", 20260000000000LL + i, k, i, k, t, t, t);
      }
    }
    if (!db->Exec(c) || !db->Exec(m)) {
      std::fprintf(stderr, "fill failed\n");
      std::exit(1);
    }
  }
  (void)db->Exec(
      "INSERT INTO uploads (media_id, user_id, fsid, created_at, updated_at) "
      "SELECT id, 7, 'f', created_at, updated_at FROM medias WHERE id % 10 = 0");
  const double rows = static_cast<double>(courses) * (1 + kMediaPerCourse);

  internal::dao::Dao dao(db, nullptr, nullptr, internal::dao::DaoOptions{});
  internal::protocol::RecordListRequest req;
  req.Limit = 0xFFFFFFFF;
  double ours = Best([&] {
    auto list = dao.RecordList(req, true, 7, "");
    return list && list->rows.size() == static_cast<size_t>(courses);
  });
  double plain = Best([&] {
    auto c = db->Query(fmt::format("SELECT {} FROM courses WHERE deleted_at IS NULL AND state = ? ORDER BY id DESC",
                                   internal::dao::rows::kCourseColumns),
                       {0});
    auto m = db->Query(
        fmt::format("SELECT {} FROM medias WHERE deleted_at IS NULL ORDER BY id", internal::dao::rows::kMediaColumns));
    auto u = db->Query(fmt::format("SELECT {} FROM uploads WHERE user_id = ? AND deleted_at IS NULL ORDER BY id",
                                   internal::dao::rows::kUploadColumns),
                       {7});
    return c && m && u && c->size() == static_cast<size_t>(courses);
  });
  db->Close();
  Admin(type,
        type == "mysql" ? fmt::format("DROP DATABASE {}", name) : fmt::format("DROP DATABASE {} WITH (FORCE)", name));
  return {rows / ours, rows / plain};
}

}  // namespace

int main() {
  double worst = 1e9;
  for (const std::string type : {"mysql", "postgres"}) {
    for (int courses : {5000, 20000}) {
      auto [ours, plain] = Measure(type, courses);
      double ratio = ours / plain;
      worst = std::min(worst, ratio);
      std::printf("%s, %d courses x %d media: ours %.0f rows/s, plain %.0f rows/s, ratio %.2f\n", type.c_str(), courses,
                  kMediaPerCourse, ours, plain, ratio);
      std::fflush(stdout);
    }
  }
  std::printf("record_list: ratio %.2f (goal 0.50)\n", worst);
  return 0;
}
