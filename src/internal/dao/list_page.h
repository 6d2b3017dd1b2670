#pragma once
// One page of a list with the number of rows the whole list holds, the
// shape every paged read answers (the web API's "count" is the total).
#include <cstdint>
#include <vector>

namespace internal::dao {

template <typename T>
struct ListPage {
  std::vector<T> rows;     // the page's, in the list's order
  std::int64_t total = 0;  // of the whole list, not of the page
};

}  // namespace internal::dao
