#pragma once
// One page of a list, newest first. A page selects its ids alone (over an
// index that holds them, without reading the skipped rows) and then reads
// only those rows; given the whole statement at once, MariaDB walked a
// teacher's courses in a plan that read far more rows for page 1.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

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
};

// `where` is the list's condition ("WHERE ...", or empty) on `table`'s
// columns; its arguments bind as they are.
inline std::string PageQuery(std::string_view table, std::string_view columns, std::string_view where,
                             const tools::db::Page& page, PageOrder order = PageOrder::kWalkIds) {
  // A page holding much of the list reads its rows directly: the ids' pass
  // would only add a join over them all.
  constexpr std::int64_t kDirectFrom = 1000;
  if (page.offset == 0 && order == PageOrder::kWalkIds && page.limit >= kDirectFrom) {
    return fmt::format("SELECT {} FROM {} {} ORDER BY id DESC {}", columns, table, where, page.Clause());
  }
  return fmt::format(
      "SELECT {0} FROM {1} JOIN (SELECT id FROM {1} {2} ORDER BY {3} DESC {4}) AS page_ids USING (id) ORDER BY id DESC",
      columns, table, where, order == PageOrder::kSortMatches ? "id + 0" : "id", page.Clause());
}

}  // namespace internal::dao
