#pragma once
// Table "audit_logs": one audited web API call.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/model/columns.h"
#include "internal/model/times.h"

namespace internal::model {

// An entry as the audit-log list shows it.
struct AuditLogListItem {
  std::int64_t ID = 0;
  std::string At;  // local date and time text
  std::string IP;
  std::string Result;
  std::string Type;
  std::string Detail;
  std::string UserName;
};

struct AuditLog {
  static constexpr std::string_view kTable = "audit_logs";
  static constexpr bool kSoftDelete = true;
  static constexpr std::array<Column, 11> kColumns = {{
      {"id", "id"},
      {"user_id", "user_id"},
      {"username", "username"},
      {"ip", "ip"},
      {"action", "action"},
      {"description", "description"},
      {"payload", "payload"},
      {"response", "response"},
      {"created_at", "created_at"},
      {"updated_at", "updated_at"},
      {"deleted_at", ""},
  }};

  std::int64_t ID = 0;
  std::int64_t UserID = 0;  // 0 when no one was logged in
  std::string Username;
  std::string IP;           // the caller's remote address
  std::string Action;       // the route's display name
  std::string Description;  // the call's audit lines, joined
  std::string Payload;      // the request body
  std::string Response;     // the response body, when recorded
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;

  static constexpr std::string_view TableName() { return kTable; }

  AuditLogListItem AsListItem() const;
};

void to_json(nlohmann::ordered_json& j, const AuditLogListItem& a);

// "user_id" is left out when 0 and "username" when empty.
void to_json(nlohmann::ordered_json& j, const AuditLog& a);
void from_json(const nlohmann::ordered_json& j, AuditLog& a);

}  // namespace internal::model
