/*
 * Maps the log list's filter and paging fields to their JSON keys, for both reading and writing.
 */
#include "internal/protocol/log.h"

#include "framework/utils/json/fields.h"

namespace internal::protocol {

FIELDS(LogListRequest) {
  f("start_date", v.StartDate);
  f("end_date", v.EndDate);
  f("limit", v.Limit);
  f("page", v.Page);
  f("search", v.Search);
}
JSON_BOTH(LogListRequest)

}  // namespace internal::protocol
