/*
 * Describes a media file both as a table row and as a value that carries its uploads. The
 * constants describe the table, the members hold one row, and the free functions turn a record
 * into JSON or log text and read it back from JSON.
 */
#pragma once
// Table "medias": one media file of a course.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/json/text_form.h"
#include "internal/model/columns.h"
#include "internal/model/times.h"
#include "internal/model/upload.h"

namespace internal::model {

struct Media {
  static constexpr std::string_view kTable = "medias";
  // With true, deleted_at marks a deleted row; Device has false here and its rows are removed.
  static constexpr bool kSoftDelete = true;
  // Each pair is a column name and its JSON key. The two differ for course_sn, and the empty key
  // of deleted_at matches its absence from the JSON.
  static constexpr std::array<Column, 13> kColumns = {{
      {"id", "id"},
      {"course_sn", "course_id"},
      {"channel", "channel"},
      {"path", "path"},
      {"size", "size"},
      {"duration", "duration"},
      {"cover", "cover"},
      {"started_at", "started_at"},
      {"status", "status"},
      {"failed_reason", "failed_reason"},
      {"created_at", "created_at"},
      {"updated_at", "updated_at"},
      {"deleted_at", ""},
  }};

  std::int64_t ID = 0;
  std::string CourseSN;  // the owning course's SN
  std::string Channel;
  std::string Path;
  std::int64_t Size = 0;
  std::int64_t Duration = 0;
  std::string Cover;
  Time StartedAt{};
  std::int8_t Status = 0;
  std::string FailedReason;
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;
  // Copies on users' cloud drives (uploads.media_id = id); not a column.
  std::vector<Upload> Uploads;

  static constexpr std::string_view TableName() { return kTable; }
};

void to_json(nlohmann::ordered_json& j, const Media& m);
void from_json(const nlohmann::ordered_json& j, Media& m);
// Its members as log text (framework/utils/json/value_text.h).
void AppendValueText(std::string& out, const Media& m, framework::json::TextForm form);

}  // namespace internal::model
