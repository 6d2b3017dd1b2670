// Days are those of the per-day counts: on MariaDB the date of the stored
// wall-clock time, on PostgreSQL the UTC date (see migration 000004).
#include "internal/dao/log_range_count.h"

#include <fmt/format.h>

#include <cctype>

namespace internal::dao {

using tools::db::Value;

namespace {
struct DayExpressions {
  std::string_view day_of;       // the day of a bound
  std::string_view next_day_of;  // the first instant of the day after a bound's
  std::string_view day_start;    // the first instant of a bound's day
};
constexpr tools::db::PerEngine<DayExpressions> kDays = {
    .mysql = {"DATE(?)", "(DATE(?) + INTERVAL 1 DAY)", "DATE(?)"},
    .postgres = {"CAST(CAST(? AS timestamptz) AT TIME ZONE 'UTC' AS date)",
                 "(CAST(CAST(CAST(? AS timestamptz) AT TIME ZONE 'UTC' AS date) + 1 AS timestamp) AT TIME ZONE 'UTC')",
                 "(CAST(CAST(CAST(? AS timestamptz) AT TIME ZONE 'UTC' AS date) AS timestamp) AT TIME ZONE 'UTC')"}};

// The three parts of the statement; each adds what its bounds ask for.
constexpr std::string_view kLiveLogsCount = "SELECT COUNT(*) FROM audit_logs WHERE deleted_at IS NULL";
constexpr std::string_view kWholeDaysCount = "SELECT COALESCE(SUM(n), 0) FROM audit_log_day_counts WHERE 1 = 1";
// A reversed range takes away more than its days hold: it holds nothing.
constexpr std::string_view kRangeCount = "SELECT GREATEST(0, ({}) - ({}) - ({})) AS n";
constexpr std::string_view kNothing = "SELECT 0";

bool StartsWithDate(const std::string& s) {
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
  };
  return s.size() >= 10 && digits(0, 4) && s[4] == '-' && digits(5, 2) && s[7] == '-' && digits(8, 2) &&
         (s.size() == 10 || s[10] == ' ' || s[10] == 'T');
}
}  // namespace

std::optional<CountQuery> LogRangeCount(const tools::db::Dialect& dialect, const std::string& start,
                                        const std::string& end) {
  if (start.empty() && end.empty()) return std::nullopt;
  if ((!start.empty() && !StartsWithDate(start)) || (!end.empty() && !StartsWithDate(end))) return std::nullopt;
  const DayExpressions& d = kDays.For(dialect);
  CountQuery q;
  std::vector<Value> days_args, before_args, after_args;
  // The days of the range, its edge days whole: a range of whole days (the
  // usual "from 00:00:00 to 23:59:59") is then counted from the table
  // alone, and an edge day costs at most one day over the index.
  std::string days(kWholeDaysCount);
  if (!start.empty()) {
    days += fmt::format(" AND day >= {}", d.day_of);
    days_args.emplace_back(start);
  }
  if (!end.empty()) {
    days += fmt::format(" AND day <= {}", d.day_of);
    days_args.emplace_back(end);
  }
  // Less what the start's day holds before the start...
  std::string before(kNothing);
  if (!start.empty()) {
    before = fmt::format("{} AND created_at >= {} AND created_at < ?", kLiveLogsCount, d.day_start);
    before_args = {start, start};
  }
  // ...and what the end's day holds after the end.
  std::string after(kNothing);
  if (!end.empty()) {
    after = fmt::format("{} AND created_at > ? AND created_at < {}", kLiveLogsCount, d.next_day_of);
    after_args = {end, end};
  }
  q.sql = fmt::format(kRangeCount, days, before, after);
  for (auto* part : {&days_args, &before_args, &after_args}) {
    for (auto& v : *part) q.args.push_back(std::move(v));
  }
  return q;
}

}  // namespace internal::dao
