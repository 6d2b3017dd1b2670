// The audit log at district scale: BENCH_AUDIT_ROWS entries (10,000,000
// unless set) over two years. "/log/list" through the business layer, page 1
// and page 2,000 (limit 20), without and with a week's range; p50 and p99 of
// each against the best single statement for the same page (its ids over
// the fitting index, then the rows; no count).
//
// Run from the source tree or with STELVO_SOURCE_DIR set. The databases
// stelvo_bench_audit_<size> stay for later runs (drop them by hand).
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "internal/dao/dao.h"
#include "internal/dao/rows.h"
#include "internal/helper/helper.h"
#include "scale_db.h"
#include "tools/api/context.h"
#include "tools/netdisk/client.h"

namespace {

using scaledb::Run;
constexpr int kRounds = 40;
constexpr double kBudgetSeconds = 8;
constexpr double kGoalRatio = 0.5;
constexpr double kGoalP99Ms = 50;
// One INSERT covers this many entries, so the default 10,000,000 rows take 20 statements.
constexpr std::int64_t kChunk = 500000;
constexpr std::int64_t kTwoYearsSeconds = std::int64_t{2} * 365 * 86400;

void Fill(const std::string& type, tools::db::Engine& db, std::int64_t rows) {
  bool my = type == "mysql";
  for (std::int64_t from = 1; from <= rows; from += kChunk) {
    // The last chunk is cut at the row count: 1,200,000 rows end with the chunk 1,000,001 to
    // 1,200,000.
    std::int64_t to = std::min(rows, from + kChunk - 1);
    // The cast makes PostgreSQL's seq 64 bits wide. As a 32-bit integer, seq * 63,072,000 in the
    // timestamp below would overflow from seq 35 on.
    std::string src = my ? fmt::format("seq_{}_to_{} AS g", from, to)
                         : fmt::format("generate_series(CAST({} AS BIGINT), {}) AS g(seq)", from, to);
    // Evenly over two years, in id order as the server writes them.
    std::string at =
        my ? fmt::format("TIMESTAMP('2025-01-01 00:00:00') + INTERVAL seq * {} / {} SECOND", kTwoYearsSeconds, rows)
           : fmt::format("TIMESTAMPTZ '2025-01-01 00:00:00+00' + seq * {} / {} * INTERVAL '1 second'", kTwoYearsSeconds,
                         rows);
    // ELT and PostgreSQL arrays both count from 1, hence 1 + seq % 4: seq 4 gives 'record/list',
    // seq 5 'devices/update'.
    std::string action = my ? "ELT(1 + seq % 4, 'record/list', 'devices/update', 'site/login', 'record/modify')"
                            : "(ARRAY['record/list', 'devices/update', 'site/login', 'record/modify'])[1 + seq % 4]";
    Run(db, fmt::format("INSERT INTO audit_logs (user_id, username, ip, action, description, payload, response, "
                        "created_at, updated_at) "
                        "SELECT seq % 50, CONCAT('user', seq % 50), '10.0.0.8', {0}, 'call', '{{\"page\":0}}', "
                        "'{{\"code\":0}}', {1}, {1} FROM {2}",
                        action, at, src));
    std::printf("  %lld entries\r", static_cast<long long>(to));
    std::fflush(stdout);
  }
  std::printf("\n");
}

// Builds the yardstick for one page. The inner query picks the page's ids alone, so the rows
// skipped by the offset are never fetched in full; the join then reads the columns of those that
// remain. Ordering by "id + 0" keeps the engine from walking the id index backwards and makes it
// sort the range's matches instead.
std::string Reference(const std::string& type, const internal::protocol::LogListRequest& req) {
  std::string where = "deleted_at IS NULL";
  // The start date alone decides whether there is a range, so a request must set both dates or
  // neither. Both ends are inclusive, and "+00" makes PostgreSQL read them as UTC, like the filled
  // timestamps.
  if (!req.StartDate.empty()) {
    where += type == "mysql"
                 ? fmt::format(" AND created_at <= '{}' AND created_at >= '{}'", req.EndDate, req.StartDate)
                 : fmt::format(" AND created_at <= '{}+00' AND created_at >= '{}+00'", req.EndDate, req.StartDate);
  }
  // Over a range PostgreSQL is fastest numbering the matches in one sort
  // (see PageOrder), MariaDB sorting them with a limit.
  std::string ids = fmt::format("SELECT id FROM audit_logs WHERE {} ORDER BY {} DESC LIMIT {} OFFSET {}", where,
                                req.StartDate.empty() ? "id" : "id + 0", req.Limit, req.Page * req.Limit);
  // Selects the same rows as the limit and offset would: page 1999 with limit 20 keeps n from
  // 39,981 to 40,000.
  if (type != "mysql" && !req.StartDate.empty()) {
    ids = fmt::format(
        "SELECT id FROM (SELECT id, row_number() OVER (ORDER BY id DESC) AS n FROM audit_logs WHERE {}) AS x "
        "WHERE n > {} AND n <= {}",
        where, req.Page * req.Limit, (req.Page + 1) * req.Limit);
  }
  // The join promises no order, so the page is sorted again here. USING leaves a single id column,
  // which keeps the bare name unambiguous.
  return fmt::format("SELECT {} FROM audit_logs JOIN ({}) AS p USING (id) ORDER BY id DESC",
                     internal::dao::rows::kAuditLogColumns, ids);
}

// Times four cases on one engine, each range with each page, first through LogList and then with
// the statement from Reference for the same request. Returns the lowest ratio, so one slow case
// decides the engine's result.
double Measure(const std::string& type, std::int64_t rows) {
  auto name = fmt::format("stelvo_bench_audit_{}", rows);
  auto db = scaledb::Prepare(type, name, rows, [&](tools::db::Engine& e) { Fill(type, e, rows); });
  internal::dao::Dao dao(db, nullptr, nullptr, internal::dao::DaoOptions{});
  auto helper = internal::helper::NewHelper(
      tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), dao,
      internal::helper::HelperOptions{});
  double worst = 1e9;
  for (const std::string range : {"none", "week"}) {
    // Pages count from 0 in the request and from 1 in the printout: 1999 is page 2,000, at offset
    // 39,980.
    for (std::int64_t page : {0, 1999}) {
      internal::protocol::LogListRequest req;
      req.Limit = 20;
      req.Page = page;
      if (range == "week") {
        // These seven days lie inside the two filled years and hold about 95,900 of 10,000,000
        // entries, enough for page 2,000. Below roughly 4.2 million rows that page comes back
        // empty.
        req.StartDate = "2026-03-02 00:00:00";
        req.EndDate = "2026-03-08 23:59:59";
      }
      auto ctx = tools::api::Context::Detached();
      // Overwritten by each successful call, so the printout shows the last one's figures, or
      // zeros if none succeeded.
      std::size_t got = 0;
      std::int64_t total = 0;
      auto ours = scaledb::Time(
          [&] {
            auto r = helper->LogList(ctx, req);
            if (!r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
            if (r) got = r->rows.size(), total = r->total;
            return r.has_value();
          },
          kRounds, kBudgetSeconds);
      std::string sql = Reference(type, req);
      auto ref = scaledb::Time([&] { return db->Query(sql).has_value(); }, kRounds, kBudgetSeconds);
      // Above 1 the list beats the reference; 6 ms against our 10 ms gives 0.60. The goal of 0.5
      // lets the list take twice as long.
      double ratio = ref.p50 / ours.p50;
      worst = std::min(worst, ratio);
      std::printf(
          "%-8s range %-4s page %4lld: %2zu of %8lld | ours p50 %7.2f p99 %7.2f ms | best p50 %7.2f p99 %7.2f ms"
          " | ratio %.2f%s%s\n",
          type.c_str(), range.c_str(), static_cast<long long>(page) + 1, got, static_cast<long long>(total), ours.p50,
          ours.p99, ref.p50, ref.p99, ratio, ratio < kGoalRatio ? " (ratio below goal)" : "",
          ours.p99 > kGoalP99Ms ? " (p99 above goal)" : "");
      std::fflush(stdout);
    }
  }
  (void)db->Close();
  return worst;
}

}  // namespace

int main() {
  std::int64_t rows = scaledb::EnvSize("BENCH_AUDIT_ROWS", 10000000);
  // Matched by substring, so any separator works: "postgres" alone skips MariaDB.
  std::string only = std::getenv("BENCH_ENGINES") != nullptr ? std::getenv("BENCH_ENGINES") : "mysql,postgres";
  double worst = 1e9;
  for (const std::string type : {"mysql", "postgres"}) {
    if (only.find(type) != std::string::npos) worst = std::min(worst, Measure(type, rows));
  }
  std::printf("audit_scale: ratio %.2f (goal %.1f)\n", worst, kGoalRatio);
  return 0;
}
