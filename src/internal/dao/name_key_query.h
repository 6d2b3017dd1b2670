#pragma once
// A teacher's courses whose name holds a text, counted and paged over the
// MariaDB index that holds the name (name_key: the name when short enough
// to index, else NULL), so neither reads the rows of the teacher's other
// courses. The names too long for the index are matched on their rows.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/db/paginate.h"
#include "tools/db/value.h"

namespace internal::dao {

struct NameKeyQueries {
  std::string count;                   // one row, column "n"
  std::string page;                    // the page's rows, newest first
  std::vector<tools::db::Value> args;  // of both
};

// `where` ("WHERE ...") holds the list's other conditions with their
// arguments `args`; `pattern` is the LIKE pattern of the name (escape '!').
inline NameKeyQueries NameKeyQuery(std::string_view columns, std::string_view where, std::vector<tools::db::Value> args,
                                   tools::db::Value pattern, const tools::db::Page& page) {
  constexpr std::string_view kShortNames = "SELECT {1} FROM courses {0} AND name_key LIKE ? ESCAPE '!'";
  constexpr std::string_view kLongNames = "SELECT {1} FROM courses {0} AND name_key IS NULL AND name LIKE ? ESCAPE '!'";
  constexpr std::string_view kCount = "SELECT ({}) + ({}) AS n";
  constexpr std::string_view kPage =
      "SELECT {0} FROM courses JOIN ({1} UNION ALL {2} ORDER BY id DESC {3}) AS page_ids USING (id) ORDER BY id DESC";
  NameKeyQueries q;
  q.count =
      fmt::format(kCount, fmt::format(kShortNames, where, "COUNT(*)"), fmt::format(kLongNames, where, "COUNT(*)"));
  q.page = fmt::format(kPage, columns, fmt::format(kShortNames, where, "id"), fmt::format(kLongNames, where, "id"),
                       page.Clause());
  q.args = args;
  q.args.push_back(pattern);
  q.args.insert(q.args.end(), args.begin(), args.end());
  q.args.push_back(std::move(pattern));
  return q;
}

}  // namespace internal::dao
