/*
 * Reads a search's matches once as a bounded id list and cuts pages from it in memory.
 */
#include "internal/dao/matched_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace internal::dao {

framework::errors::Result<std::optional<std::vector<std::int64_t>>> AllMatches(
    tools::db::Executor& db, std::string_view matches, const std::vector<tools::db::Value>& args, std::size_t most) {
  // One row past the bound tells "too many" from "exactly full": with most 100, LIMIT 101
  // returning 101 rows gives nullopt.
  auto rows = db.Query(fmt::format("{} LIMIT {}", matches, most + 1), args);
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() > most) return std::optional<std::vector<std::int64_t>>{};
  std::vector<std::int64_t> ids;
  ids.reserve(rows->size());
  for (const auto& r : *rows) ids.push_back(r.Int(0));
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

MatchedPage PageOf(const std::vector<std::int64_t>& all, const tools::db::Page& page) {
  MatchedPage out;
  out.total = static_cast<std::int64_t>(all.size());
  if (page.offset >= out.total) return out;
  auto from = all.begin() + page.offset;
  // With 25 ids, offset 20 and limit 10, min(10, 5) takes the last 5.
  out.ids.assign(from, from + std::min(page.limit, out.total - page.offset));
  return out;
}

}  // namespace internal::dao
