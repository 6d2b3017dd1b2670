#pragma once
// A teacher's courses whose name holds a text, counted and paged over an
// index that holds the names of up to 255 characters, so neither reads the
// rows of the teacher's other courses; longer names are matched on their
// rows. On MariaDB the index holds name_key (the name when that short, else
// NULL: no index holds a whole LONGTEXT); on PostgreSQL it is partial.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/db/dialect.h"
#include "tools/db/paginate.h"
#include "tools/db/value.h"

namespace internal::dao {

struct NameKeyQueries {
  std::string count;                   // one row, column "n"
  std::string page;                    // the page's rows, newest first
  std::string matches;                 // the ids of every match, unordered
  std::vector<tools::db::Value> args;  // of each
};

// `where` ("WHERE ...") holds the list's other conditions with their
// arguments `args`; `pattern` is the LIKE pattern of the name (escape '!').
inline NameKeyQueries NameKeyQuery(const tools::db::Dialect& dialect, std::string_view columns, std::string_view where,
                                   std::vector<tools::db::Value> args, tools::db::Value pattern,
                                   const tools::db::Page& page) {
  constexpr tools::db::PerEngine<std::string_view> kShortNames = {
      .mysql = "SELECT {1} FROM courses {0} AND name_key LIKE ? ESCAPE '!'",
      .postgres = "SELECT {1} FROM courses {0} AND length(name) <= 255 AND name LIKE ? ESCAPE '!'"};
  constexpr tools::db::PerEngine<std::string_view> kLongNames = {
      .mysql = "SELECT {1} FROM courses {0} AND name_key IS NULL AND name LIKE ? ESCAPE '!'",
      .postgres = "SELECT {1} FROM courses {0} AND length(name) > 255 AND name LIKE ? ESCAPE '!'"};
  const std::string_view short_names = kShortNames.For(dialect);
  const std::string_view long_names = kLongNames.For(dialect);
  constexpr std::string_view kCount = "SELECT ({}) + ({}) AS n";
  constexpr std::string_view kPage =
      "SELECT {} FROM courses JOIN ({} ORDER BY id DESC {}) AS page_ids USING (id) ORDER BY id DESC";
  NameKeyQueries q;
  q.count = fmt::format(kCount, fmt::format(fmt::runtime(short_names), where, "COUNT(*)"),
                        fmt::format(fmt::runtime(long_names), where, "COUNT(*)"));
  q.matches = fmt::format("{} UNION ALL {}", fmt::format(fmt::runtime(short_names), where, "id"),
                          fmt::format(fmt::runtime(long_names), where, "id"));
  q.page = fmt::format(kPage, columns, q.matches, page.Clause());
  q.args = args;
  q.args.push_back(pattern);
  q.args.insert(q.args.end(), args.begin(), args.end());
  q.args.push_back(std::move(pattern));
  return q;
}

}  // namespace internal::dao
