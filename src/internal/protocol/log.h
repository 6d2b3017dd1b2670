#pragma once
// Request record of the audit-log list.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace internal::protocol {

struct LogListRequest {
  std::string StartDate;   // "start_date": lower bound, compared as sent
  std::string EndDate;     // "end_date": upper bound, compared as sent
  std::int64_t Limit = 0;  // "limit"; below 1 means 20
  std::int64_t Page = 0;   // "page", from 0
  std::string Search;      // "search": part of the action name
};

void to_json(nlohmann::ordered_json& j, const LogListRequest& v);
void from_json(const nlohmann::ordered_json& j, LogListRequest& v);

}  // namespace internal::protocol
