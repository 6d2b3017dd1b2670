#pragma once
// Zero-based paging of every list query: page < 0 reads as 0, a page size
// below 1 as 20; the query gets OFFSET size*page and LIMIT size.
//
//   auto page = PaginateWithZero(req.page, req.size);
//   db.Query("SELECT ... ORDER BY id DESC " + page.Clause(), {...});
#include <cstdint>
#include <string>

namespace tools::db {

struct Page {
  std::int64_t offset = 0;
  std::int64_t limit = 20;
  // "LIMIT <limit> OFFSET <offset>" (integers only, valid on both engines).
  std::string Clause() const;
};

Page PaginateWithZero(std::int64_t page, std::int64_t page_size);

}  // namespace tools::db
