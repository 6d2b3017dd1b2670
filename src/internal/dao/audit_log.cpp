// The audit log.
#include <fmt/format.h>

#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/dao/like_pattern.h"
#include "internal/dao/log_range_count.h"
#include "internal/dao/page_query.h"
#include "internal/dao/rows.h"
#include "tools/db/engine.h"
#include "tools/db/paginate.h"

namespace internal::dao {

using framework::errors::Error;
using framework::errors::Fail;
using tools::db::Value;

namespace {
const std::string kInsertLog =
    fmt::format("INSERT INTO audit_logs ({}) VALUES ({})", model::kWrittenColumnList<model::AuditLog>,
                model::kWrittenPlaceholders<model::AuditLog>);
constexpr std::string_view kUpdateLog =
    "UPDATE audit_logs SET user_id = ?, username = ?, ip = ?, action = ?, description = ?, payload = ?, "
    "response = ?, created_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL";
// The live entries, kept in step by the database's triggers over several
// rows (writers at once take different ones): their sum.
constexpr std::string_view kCountLogs = "SELECT COALESCE(SUM(n), 0) AS n FROM audit_log_counts";
// The same beside each row of a page, which then needs no second statement.
const std::string kColumnsWithKeptCount = fmt::format("{}, ({}) AS list_total", rows::kAuditLogColumns, kCountLogs);

// Rebuilds every live-row counter from the rows (migration 000007).
constexpr std::string_view kRecountCounters = "CALL recount_counters()";

std::vector<model::AuditLog> ToAuditLogs(const std::vector<tools::db::Row>& found) {
  std::vector<model::AuditLog> list;
  list.reserve(found.size());
  for (const auto& r : found) list.push_back(rows::ToAuditLog(r));
  return list;
}
}  // namespace

Status Dao::SaveLog(model::AuditLog& entry) {
  auto now = Now();
  if (entry.CreatedAt == model::Time{}) entry.CreatedAt = now;
  entry.UpdatedAt = now;
  std::vector<Value> args = rows::InsertArgs(entry);
  if (entry.ID == 0) {
    auto id = db_->Insert(kInsertLog, args);
    if (!id) return Fail(id.error());
    entry.ID = *id;
    return {};
  }
  args.emplace_back(entry.ID);
  auto n = db_->Exec(kUpdateLog, args);
  if (!n) return Fail(n.error());
  return {};
}

Result<ListPage<model::AuditLog>> Dao::LogList(const protocol::LogListRequest& req) {
  std::string where = " WHERE deleted_at IS NULL";
  std::vector<Value> args;
  if (!req.EndDate.empty()) {
    where += " AND created_at <= ?";
    args.emplace_back(req.EndDate);
  }
  if (!req.StartDate.empty()) {
    where += " AND created_at >= ?";
    args.emplace_back(req.StartDate);
  }
  if (!req.Search.empty()) {
    where += " AND action LIKE ? ESCAPE '!'";
    args.emplace_back(LikePattern(req.Search));
  }
  auto page = tools::db::PaginateWithZero(req.Page, req.Limit);
  // Without conditions the count is the kept one, read with the page.
  if (args.empty()) {
    auto listed = KeptCountPage(where, page);
    if (!listed) return Fail(listed.error());
    // What bypassed the triggers (a TRUNCATE on MariaDB) shows where a short
    // page and the kept count disagree; the counters are rebuilt then.
    if (!KeptCountFits(listed->total, page, listed->rows.size())) {
      framework::log::plain::Warnf("audit log count {} does not fit its page: recounting the counters", listed->total);
      if (auto st = RecountCounters(); !st) return Fail(st.error());
      listed = KeptCountPage(where, page);
      if (!listed) return Fail(listed.error());
    }
    return listed;
  }
  // A range of dates alone adds up kept per-day counts and takes off what
  // its edge days hold outside it; else the entries are counted over the
  // index that fits the dates.
  std::optional<CountQuery> by_days;
  if (req.Search.empty()) by_days = LogRangeCount(db_->dialect(), req.StartDate, req.EndDate);
  auto count = by_days ? db_->QueryRow(by_days->sql, by_days->args)
                       : db_->QueryRow("SELECT COUNT(*) AS n FROM audit_logs" + where, args);
  if (!count) return Fail(count.error());
  std::int64_t total = *count ? (**count).Int("n") : 0;
  // A page past the end holds nothing: no need to look.
  if (page.offset >= total) return ListPage<model::AuditLog>{{}, total};
  bool ranged = !req.StartDate.empty() || !req.EndDate.empty();
  auto found = db_->Query(PageQuery(db_->dialect(), "audit_logs", rows::kAuditLogColumns, where, page,
                                    ranged ? RangeOrder(total) : PageOrder::kWalkIds),
                          args);
  if (!found) return Fail(found.error());
  return ListPage<model::AuditLog>{ToAuditLogs(*found), total};
}

Result<ListPage<model::AuditLog>> Dao::KeptCountPage(const std::string& where, const tools::db::Page& page) {
  auto found = db_->Query(PageQuery(db_->dialect(), "audit_logs", kColumnsWithKeptCount, where, page));
  if (!found) return Fail(found.error());
  if (!found->empty()) return ListPage<model::AuditLog>{ToAuditLogs(*found), found->front().Int("list_total")};
  // A page past the end: the total alone.
  auto count = db_->QueryRow(kCountLogs);
  if (!count) return Fail(count.error());
  return ListPage<model::AuditLog>{{}, *count ? (**count).Int("n") : 0};
}

Status Dao::RecountCounters() {
  auto n = db_->Exec(kRecountCounters);
  if (!n) return Fail(Error::WithPrefix("recount counters failed, err:", n.error()));
  return {};
}

Result<std::int64_t> Dao::LogCount() {
  auto row = db_->QueryRow(kCountLogs);
  if (!row) return Fail(row.error());
  return *row ? (**row).Int("n") : 0;
}

}  // namespace internal::dao
