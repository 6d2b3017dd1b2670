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
constexpr std::string_view kRangeCount = "SELECT ({}) + ({}) + ({}) AS n";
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
  std::vector<Value> first_args, days_args, last_args;
  // [start, the next midnight) within the range: the start's partial day.
  std::string first(kNothing);
  if (!start.empty()) {
    first = fmt::format("{} AND created_at >= ? AND created_at < {}", kLiveLogsCount, d.next_day_of);
    first_args = {start, start};
    if (!end.empty()) {
      first += " AND created_at <= ?";
      first_args.emplace_back(end);
    }
  }
  // The days after the start's and before the end's, whole.
  std::string days(kWholeDaysCount);
  if (!start.empty()) {
    days += fmt::format(" AND day > {}", d.day_of);
    days_args.emplace_back(start);
  }
  if (!end.empty()) {
    days += fmt::format(" AND day < {}", d.day_of);
    days_args.emplace_back(end);
  }
  // [the end's midnight, end]: the end's partial day, when the start's day
  // (counted above) is an earlier one.
  std::string last(kNothing);
  if (!end.empty()) {
    last = fmt::format("{} AND created_at >= {} AND created_at <= ?", kLiveLogsCount, d.day_start);
    last_args = {end, end};
    if (!start.empty()) {
      last += fmt::format(" AND created_at >= ? AND {} > {}", d.day_of, d.day_of);
      last_args.insert(last_args.end(), {start, end, start});
    }
  }
  q.sql = fmt::format(kRangeCount, first, days, last);
  for (auto* part : {&first_args, &days_args, &last_args}) {
    for (auto& v : *part) q.args.push_back(std::move(v));
  }
  return q;
}

}  // namespace internal::dao
