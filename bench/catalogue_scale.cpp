// The course list at district scale: BENCH_COURSES courses (1,000,000
// unless set) with 4 media each, 200 teachers, a tenth recycled, a course
// every two minutes from 2023 on. Page 1 and page 500 (limit 20) of
// `RecordList` through the business layer, for a teacher and for a user who
// sees every course, with no filter, a name filter, a month's range and
// both; p50 and p99 of each against the best single statement the engine
// answers for the same page: its ids over the fitting index, then the
// courses, their media and the user's uploads, and no count. Searches by a
// part of the name are timed twice: repeated (their matches kept from the
// call before) and each after a course was written (read afresh).
//
// Run from the source tree (the migrations are read from ./migrations) or
// with STELVO_SOURCE_DIR set. The databases stelvo_bench_catalogue_<size>
// stay for later runs (drop them by hand).
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>

#include "internal/dao/dao.h"
#include "internal/dao/rows.h"
#include "internal/helper/helper.h"
#include "scale_db.h"
#include "tools/api/context.h"
#include "tools/netdisk/client.h"

namespace {

using scaledb::Run;
constexpr int kTeachers = 200;
constexpr int kRounds = 40;
constexpr double kBudgetSeconds = 8;
constexpr double kGoalRatio = 0.5;
constexpr double kGoalP99Ms = 50;
constexpr std::int64_t kUploader = 7;
constexpr std::int64_t kChunk = 100000;

// Subjects in turn; the name filter "12" matches about one course in 25.
constexpr std::string_view kSubjects =
    "'math', 'physics', 'chemistry', 'biology', 'history', 'geography', 'music', 'art', 'english', 'literature'";

void Fill(const std::string& type, tools::db::Engine& db, std::int64_t courses) {
  bool my = type == "mysql";
  for (std::int64_t from = 1; from <= courses; from += kChunk) {
    std::int64_t to = std::min(courses, from + kChunk - 1);
    std::string src =
        my ? fmt::format("seq_{}_to_{} AS g", from, to) : fmt::format("generate_series({}, {}) AS g(seq)", from, to);
    std::string at = my ? "TIMESTAMP('2023-01-01 00:00:00') + INTERVAL seq * 120 SECOND"
                        : "TIMESTAMPTZ '2023-01-01 00:00:00+00' + seq * INTERVAL '120 seconds'";
    std::string subject =
        my ? fmt::format("ELT(1 + seq % 10, {})", kSubjects) : fmt::format("(ARRAY[{}])[1 + seq % 10]", kSubjects);
    Run(db,
        fmt::format("INSERT INTO courses (sn, name, grade, teacher_sn, teacher_name, json_path, duration, state, "
                    "started_at, medias_count, media_duration, live_id, device_id, record_sn, space_id, space_name, "
                    "classroom, status, created_at, updated_at) "
                    "SELECT CAST(20200000000000 + seq AS {0}), CONCAT('course ', seq, ' ', {1}), 'grade 7', "
                    "CONCAT('T', seq % {2}), CONCAT('teacher ', seq % {2}), CONCAT('/ftp/dev/', seq, '/course.json'), "
                    "2700, CASE WHEN seq % 10 = 0 THEN 1 ELSE 0 END, {3}, 4, 10800, '', 'dev1', '', 1, 'space', "
                    "'room 101', 0, {3}, {3} FROM {4}",
                    my ? "CHAR" : "TEXT", subject, kTeachers, at, src));
    std::string msrc = my ? fmt::format("seq_{}_to_{} AS g", from * 4, to * 4 + 3)
                          : fmt::format("generate_series({}, {}) AS g(seq)", from * 4, to * 4 + 3);
    std::string course = my ? "seq DIV 4" : "seq / 4";
    std::string mat = my ? fmt::format("TIMESTAMP('2023-01-01 00:00:00') + INTERVAL ({}) * 120 SECOND", course)
                         : fmt::format("TIMESTAMPTZ '2023-01-01 00:00:00+00' + ({}) * INTERVAL '120 seconds'", course);
    Run(db, fmt::format("INSERT INTO medias (course_sn, channel, path, size, duration, cover, started_at, status, "
                        "created_at, updated_at) "
                        "SELECT CAST(20200000000000 + {0} AS {1}), CONCAT('ch', seq % 4), "
                        "CONCAT('/ftp/dev/', {0}, '/', seq % 4, '.mp4'), 734003200, 2700, "
                        "CONCAT('/ftp/dev/', {0}, '/', seq % 4, '.jpg'), {2}, 1, {2}, {2} FROM {3}",
                        course, my ? "CHAR" : "TEXT", mat, msrc));
    std::printf("  %lld courses\r", static_cast<long long>(to));
    std::fflush(stdout);
  }
  // The listing user's uploads of every tenth media file.
  Run(db, fmt::format("INSERT INTO uploads (fsid, net_path, media_id, user_id, status, created_at, updated_at) "
                      "SELECT 'f', '/apps/x', id, {}, 1, created_at, updated_at FROM medias WHERE id % 10 = 0",
                      kUploader));
  std::printf("\n");
}

struct Case {
  std::string who;  // "teacher" or "all"
  std::string filter;
  std::uint64_t page;
};

// The month that starts with the catalogue's middle course, as dates
// ("YYYY-MM-DD", the first and the last day).
std::pair<std::string, std::string> Month(std::int64_t courses) {
  using namespace std::chrono;
  auto from = floor<days>(sys_days(year{2023} / 1 / 1) + seconds(courses / 2 * 120));
  return {fmt::format("{:%Y-%m-%d}", from), fmt::format("{:%Y-%m-%d}", from + days(29))};
}

internal::protocol::RecordListRequest Request(const Case& c, std::int64_t courses) {
  internal::protocol::RecordListRequest req;
  req.Page = c.page;
  req.Limit = 20;
  if (c.filter.find("name") != std::string::npos) req.CourseName = "12";
  if (c.filter.find("month") != std::string::npos) {
    std::tie(req.TimeStart, req.TimeEnd) = Month(courses);
  }
  return req;
}

// The reference: one statement for the page, no count.
std::string Reference(const std::string& type, const Case& c, const internal::protocol::RecordListRequest& req,
                      std::int64_t courses) {
  std::string where = "deleted_at IS NULL AND state = 0";
  // Over a date range the best plan sorts the range's ids (see PageOrder).
  std::string order = req.TimeStart.empty() ? "id" : "id + 0";
  if (c.who == "teacher") where += " AND teacher_sn = 'T17'";
  if (!req.CourseName.empty()) where += " AND name LIKE '%12%'";
  if (!req.TimeStart.empty()) {
    auto [first, last] = Month(courses);
    // The day after the last, as the list reads its end date (in UTC here).
    std::string after = Month(courses + std::int64_t{2} * 30 * 720).first;
    where += type == "mysql"
                 ? fmt::format(" AND started_at >= '{}' AND started_at < '{}'", first, after)
                 : fmt::format(" AND started_at >= '{} 00:00:00+00' AND started_at < '{} 00:00:00+00'", first, after);
  }
  std::string cols;
  for (std::string_view rest = internal::dao::rows::kCourseColumns; !rest.empty();) {
    auto comma = rest.find(',');
    auto name = rest.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    cols += fmt::format("{}c.{}", cols.empty() ? "" : ", ", name);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  std::string ids =
      fmt::format("SELECT id FROM courses WHERE {} ORDER BY {} DESC LIMIT 20 OFFSET {}", where, order, c.page * 20);
  // Over a date range PostgreSQL is fastest numbering the matches in one
  // sort (see PageOrder).
  if (type != "mysql" && !req.TimeStart.empty()) {
    ids = fmt::format(
        "SELECT id FROM (SELECT id, row_number() OVER (ORDER BY id DESC) AS n FROM courses WHERE {}) AS x "
        "WHERE n > {} AND n <= {}",
        where, c.page * 20, (c.page + 1) * 20);
  }
  return fmt::format(
      "SELECT {0}, m.id AS media_id, m.channel, m.path, m.size, m.cover, m.started_at AS media_started, "
      "u.id AS upload_id, u.fsid FROM ({1}) p "
      "JOIN courses c ON c.id = p.id LEFT JOIN medias m ON m.course_sn = c.sn AND m.deleted_at IS NULL "
      "LEFT JOIN uploads u ON u.media_id = m.id AND u.user_id = {2} AND u.deleted_at IS NULL "
      "ORDER BY c.id DESC, m.id",
      cols, ids, kUploader);
}

double Measure(const std::string& type, std::int64_t courses) {
  auto name = fmt::format("stelvo_bench_catalogue_{}", courses);
  auto db = scaledb::Prepare(type, name, courses, [&](tools::db::Engine& e) { Fill(type, e, courses); });
  internal::dao::Dao dao(db, nullptr, nullptr, internal::dao::DaoOptions{});
  auto helper = internal::helper::NewHelper(
      tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), dao,
      internal::helper::HelperOptions{});
  internal::protocol::SiteLoginResponseUser teacher;
  teacher.ID = kUploader;
  teacher.UserSn = "T17";
  internal::protocol::SiteLoginResponseUser all = teacher;
  all.UserSn = "";
  all.Privilege = "9001";
  double worst = 1e9;
  for (const std::string who : {"teacher", "all"}) {
    for (const std::string filter : {"none", "name", "month", "name+month"}) {
      for (std::uint64_t page : {0, 499}) {
        Case c{who, filter, page};
        auto req = Request(c, courses);
        auto ctx = tools::api::Context::Detached();
        ctx.Set("user", who == "teacher" ? teacher : all);
        std::size_t rows = 0;
        std::int64_t total = 0;
        auto ours = scaledb::Time(
            [&] {
              auto r = helper->RecordList(ctx, req);
              if (!r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
              if (r) rows = r->List.size(), total = r->Count;
              return r.has_value();
            },
            kRounds, kBudgetSeconds);
        std::string sql = Reference(type, c, req, courses);
        auto ref = scaledb::Time([&] { return db->Query(sql).has_value(); }, kRounds, kBudgetSeconds);
        double kept_ratio = ref.p50 / ours.p50;
        double case_ratio = kept_ratio;  // the worse of both timings
        bool p99_over = ours.p99 > kGoalP99Ms;
        // A search's matches are kept for its next pages until the catalogue
        // changes: also time each call after a course was written (a
        // recycled one, so no list's answer moves), as a first search is.
        std::string fresh_figures;
        if (c.filter.find("name") != std::string::npos) {
          int writes = 0;
          auto fresh = scaledb::Time(
              [&] { return helper->RecordList(ctx, req).has_value(); }, kRounds, kBudgetSeconds,
              [&] { Run(*db, fmt::format("UPDATE courses SET name = 'recycled {}' WHERE id = 10", writes++ % 2)); });
          double fresh_ratio = ref.p50 / fresh.p50;
          case_ratio = std::min(case_ratio, fresh_ratio);
          p99_over = p99_over || fresh.p99 > kGoalP99Ms;
          fresh_figures = fmt::format(" | after a change p50 {:7.2f} p99 {:7.2f} ms ratio {:.2f}", fresh.p50, fresh.p99,
                                      fresh_ratio);
        }
        worst = std::min(worst, case_ratio);
        std::printf(
            "%-8s %-7s %-10s page %3llu: %2zu of %7lld | ours p50 %7.2f p99 %7.2f ms | best p50 %7.2f p99 %7.2f ms"
            " | ratio %.2f%s%s%s\n",
            type.c_str(), who.c_str(), filter.c_str(), static_cast<unsigned long long>(page) + 1, rows,
            static_cast<long long>(total), ours.p50, ours.p99, ref.p50, ref.p99, kept_ratio, fresh_figures.c_str(),
            case_ratio < kGoalRatio ? " (ratio below goal)" : "", p99_over ? " (p99 above goal)" : "");
        std::fflush(stdout);
      }
    }
  }
  (void)db->Close();
  return worst;
}

}  // namespace

int main() {
  std::int64_t courses = scaledb::EnvSize("BENCH_COURSES", 1000000);
  double worst = 1e9;
  for (const std::string type : {"mysql", "postgres"}) worst = std::min(worst, Measure(type, courses));
  std::printf("catalogue_scale: ratio %.2f (goal %.1f)\n", worst, kGoalRatio);
  return 0;
}
