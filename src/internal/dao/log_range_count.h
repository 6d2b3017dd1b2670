#pragma once
// The statement counting the live audit entries created within a range of
// dates: the days it touches from the per-day counts the database's
// triggers keep, less the parts of its edge days outside it, counted over
// the index.
#include <optional>
#include <string>
#include <vector>

#include "tools/db/dialect.h"
#include "tools/db/value.h"

namespace internal::dao {

struct CountQuery {
  std::string sql;  // answers one row, column "n"
  std::vector<tools::db::Value> args;
};

// For "created_at >= start AND created_at <= end" (an empty bound is open)
// in the dialect's engine; nullopt when neither bound is set or
// a bound does not start with a date ("YYYY-MM-DD"): those are counted
// row by row.
std::optional<CountQuery> LogRangeCount(const tools::db::Dialect& dialect, const std::string& start,
                                        const std::string& end);

}  // namespace internal::dao
