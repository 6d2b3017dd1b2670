#include "internal/protocol/log.h"

#include "framework/utils/json/json.h"

namespace internal::protocol {

using framework::json::Get;
using framework::json::Json;

void to_json(Json& j, const LogListRequest& v) {
  j = Json::object();
  j["start_date"] = v.StartDate;
  j["end_date"] = v.EndDate;
  j["limit"] = v.Limit;
  j["page"] = v.Page;
  j["search"] = v.Search;
}
void from_json(const Json& j, LogListRequest& v) {
  Get(j, "start_date", v.StartDate);
  Get(j, "end_date", v.EndDate);
  Get(j, "limit", v.Limit);
  Get(j, "page", v.Page);
  Get(j, "search", v.Search);
}

}  // namespace internal::protocol
