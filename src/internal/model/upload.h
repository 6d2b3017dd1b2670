#pragma once
// Table "uploads": one media file uploaded to one user's cloud drive.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/utils/json/text_form.h"
#include "internal/model/columns.h"
#include "internal/model/times.h"

namespace internal::model {

struct Upload {
  static constexpr std::string_view kTable = "uploads";
  static constexpr bool kSoftDelete = true;
  // The table also has a "status" column that the record does not carry;
  // inserts leave it at its default.
  static constexpr std::array<Column, 8> kColumns = {{
      {"id", "id"},
      {"fsid", "fsis"},
      {"net_path", "net_path"},
      {"media_id", "media_id"},
      {"user_id", "user_id"},
      {"created_at", "created_at"},
      {"updated_at", "updated_at"},
      {"deleted_at", "deleted_at"},
  }};

  std::int64_t ID = 0;
  std::string Fsid;  // the cloud drive's file id as decimal text
  std::string NetPath;
  std::int64_t MediaID = 0;
  std::int64_t UserId = 0;
  Time CreatedAt{};  // time of the latest upload of this file by this user
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;

  static constexpr std::string_view TableName() { return kTable; }
};

void to_json(nlohmann::ordered_json& j, const Upload& u);
void from_json(const nlohmann::ordered_json& j, Upload& u);
// Its members as log text (framework/utils/json/value_text.h).
void AppendValueText(std::string& out, const Upload& u, framework::json::TextForm form);

}  // namespace internal::model
