#include "internal/dao/matched_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace internal::dao {

framework::errors::Result<std::optional<MatchedPage>> PageOfMatches(tools::db::Executor& db, std::string_view matches,
                                                                    const std::vector<tools::db::Value>& args,
                                                                    const tools::db::Page& page, std::size_t most) {
  auto rows = db.Query(fmt::format("{} LIMIT {}", matches, most + 1), args);
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() > most) return std::optional<MatchedPage>{};
  MatchedPage out;
  out.total = static_cast<std::int64_t>(rows->size());
  if (page.offset >= out.total) return out;
  std::vector<std::int64_t> ids;
  ids.reserve(rows->size());
  for (const auto& r : *rows) ids.push_back(r.Int(0));
  // Only the ids up to the page's end need their order.
  auto end = ids.begin() + page.offset + std::min(page.limit, out.total - page.offset);
  std::partial_sort(ids.begin(), end, ids.end(), std::greater<>());
  out.ids.assign(ids.begin() + page.offset, end);
  return out;
}

}  // namespace internal::dao
