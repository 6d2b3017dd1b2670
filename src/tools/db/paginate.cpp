#include "tools/db/paginate.h"

#include <fmt/format.h>

#include <limits>

namespace tools::db {

Page PaginateWithZero(std::int64_t page, std::int64_t page_size) {
  if (page < 0) page = 0;
  if (page_size < 1) page_size = 20;
  // Saturated: a page far past the end must read no rows, not wrap around
  // to an early one.
  std::int64_t offset = 0;
  if (__builtin_mul_overflow(page_size, page, &offset)) offset = std::numeric_limits<std::int64_t>::max();
  return Page{offset, page_size};
}

std::string Page::Clause() const { return fmt::format("LIMIT {} OFFSET {}", limit, offset); }

}  // namespace tools::db
