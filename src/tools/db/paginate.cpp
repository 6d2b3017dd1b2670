#include "tools/db/paginate.h"

#include <fmt/format.h>

namespace tools::db {

Page PaginateWithZero(std::int64_t page, std::int64_t page_size) {
  if (page < 0) page = 0;
  if (page_size < 1) page_size = 20;
  return Page{page_size * page, page_size};
}

std::string Page::Clause() const { return fmt::format("LIMIT {} OFFSET {}", limit, offset); }

}  // namespace tools::db
