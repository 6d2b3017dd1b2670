#pragma once
// Table "records": a recording registration, numbered by its creation time.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/model/columns.h"
#include "internal/model/times.h"

namespace internal::model {

struct Record {
  static constexpr std::string_view kTable = "records";
  static constexpr bool kSoftDelete = true;
  static constexpr std::array<Column, 11> kColumns = {{
      {"id", "id"},
      {"sn", "sn"},
      {"teacher_sn", "teacher_sn"},
      {"teacher_name", "teacher_name"},
      {"course_name", "course_name"},
      {"space_id", "space_id"},
      {"space_name", "space_name"},
      {"used_at", "used_at"},
      {"created_at", "created_at"},
      {"updated_at", "updated_at"},
      {"deleted_at", ""},
  }};

  std::int64_t ID = 0;
  std::string SN;
  std::string TeacherSN;
  std::string TeacherName;
  std::string CourseName;
  std::int64_t SpaceID = 0;
  std::string SpaceName;
  std::optional<Time> UsedAt;  // start of the course saved under SN; unset until then
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;

  static constexpr std::string_view TableName() { return kTable; }

  // Run before a row is inserted: an empty SN becomes the local time of
  // `now` as fourteen digits (YYYYMMDDhhmmss); a given SN stays.
  void BeforeCreate(Time now = std::chrono::system_clock::now());
};

void to_json(nlohmann::ordered_json& j, const Record& r);
void from_json(const nlohmann::ordered_json& j, Record& r);

}  // namespace internal::model
