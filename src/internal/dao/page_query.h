#pragma once
// One page of a list, newest first. A page selects its ids alone (over an
// index that holds them, without reading the skipped rows) and then reads
// only those rows; given the whole statement at once, MariaDB walked a
// teacher's courses in a plan that read far more rows for page 1.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "tools/db/dialect.h"
#include "tools/db/paginate.h"

namespace internal::dao {

enum class PageOrder {
  // Walk an index in id order until the page is full: best when the
  // conditions are equalities that index shares.
  kWalkIds,
  // Find every match over the index of a range condition (a date range),
  // then sort their ids: walking in id order would read the rows of every
  // id outside the range first. ("id + 0" keeps the engines from walking.)
  kSortMatches,
  // The same for a range known to hold at most kNumberMatchesUpTo matches.
  // PostgreSQL numbers them in one sort in memory and takes the page's
  // numbers: given the page's end as a limit it keeps a heap that deep
  // instead (slower than sorting all for a deep page, and planned over
  // parallel workers for page 1). MariaDB sorts as for kSortMatches.
  kNumberMatches,
};

// Matches a range may hold for kNumberMatches: their ids fit PostgreSQL's
// default 4 MB of sort memory (about 3 MB for 100,000).
inline constexpr std::int64_t kNumberMatchesUpTo = 100000;

// The order of a page over a range holding `matches` rows.
inline PageOrder RangeOrder(std::int64_t matches) {
  return matches <= kNumberMatchesUpTo ? PageOrder::kNumberMatches : PageOrder::kSortMatches;
}

// `where` is the list's condition ("WHERE ...", or empty) on `table`'s
// columns; its arguments bind as they are.
inline std::string PageQuery(const tools::db::Dialect& dialect, std::string_view table, std::string_view columns,
                             std::string_view where, const tools::db::Page& page,
                             PageOrder order = PageOrder::kWalkIds) {
  // A page holding much of the list reads its rows directly: the ids' pass
  // would only add a join over them all.
  constexpr std::int64_t kDirectFrom = 1000;
  if (page.offset == 0 && order == PageOrder::kWalkIds && page.limit >= kDirectFrom) {
    return fmt::format("SELECT {} FROM {} {} ORDER BY id DESC {}", columns, table, where, page.Clause());
  }
  constexpr std::string_view kPageOfIDs = "SELECT {0} FROM {1} JOIN ({2}) AS page_ids USING (id) ORDER BY id DESC";
  // Where numbering the matches is the faster way (measured: MariaDB's
  // window over them is slower than its sort with a limit).
  constexpr tools::db::PerEngine<bool> kNumbers = {.mysql = false, .postgres = true};
  if (order == PageOrder::kNumberMatches && kNumbers.For(dialect)) {
    std::int64_t end = page.offset > std::numeric_limits<std::int64_t>::max() - page.limit
                           ? std::numeric_limits<std::int64_t>::max()
                           : page.offset + page.limit;
    return fmt::format(
        kPageOfIDs, columns, table,
        fmt::format("SELECT id FROM (SELECT id, row_number() OVER (ORDER BY id DESC) AS n FROM {} {}) AS numbered "
                    "WHERE n > {} AND n <= {}",
                    table, where, page.offset, end));
  }
  return fmt::format(kPageOfIDs, columns, table,
                     fmt::format("SELECT id FROM {} {} ORDER BY {} DESC {}", table, where,
                                 order == PageOrder::kWalkIds ? "id" : "id + 0", page.Clause()));
}

// Whether a kept total can be true of a page of `size` rows read in the
// same statement: a page shorter than its limit is the list's end, so the
// total is its offset plus its rows (an empty page: at most its offset).
inline bool KeptCountFits(std::int64_t total, const tools::db::Page& page, std::size_t size) {
  auto rows = static_cast<std::int64_t>(size);
  if (rows >= page.limit) return total >= page.offset + rows;
  if (rows == 0) return total <= page.offset;
  return total == page.offset + rows;
}

}  // namespace internal::dao
