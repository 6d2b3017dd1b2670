#pragma once
// Table "courses": one finished recording in the catalogue, with its media.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/json/text_form.h"
#include "internal/model/columns.h"
#include "internal/model/media.h"
#include "internal/model/times.h"

namespace internal::model {

struct Course {
  static constexpr std::string_view kTable = "courses";
  static constexpr bool kSoftDelete = true;
  static constexpr std::array<Column, 22> kColumns = {{
      {"id", "id"},
      {"sn", "sn"},
      {"name", "name"},
      {"grade", "grade"},
      {"teacher_sn", "teacher_sn"},
      {"teacher_name", "teacher_name"},
      {"json_path", "json_path"},
      {"duration", "duration"},
      {"state", ""},
      {"started_at", "started_at"},
      {"medias_count", "medias_count"},
      {"media_duration", "media_duration"},
      {"live_id", "live_id"},
      {"device_id", "device_id"},
      {"record_sn", "record_sn"},
      {"space_id", "space_id"},
      {"space_name", "space_location"},
      {"classroom", "classroom"},
      {"status", "status"},
      {"created_at", "created_at"},
      {"updated_at", "updated_at"},
      {"deleted_at", ""},
  }};

  std::int64_t ID = 0;
  std::string SN;
  std::string Name;
  std::string Grade;
  std::string TeacherSN;
  std::string TeacherName;
  std::string JSONPath;  // the recording's description file; its folder is the recording's
  std::int64_t Duration = 0;
  std::int32_t State = 0;  // 0 in the catalogue, 1 in the recycle bin
  Time StartedAt{};
  std::int32_t MediasCount = 0;
  std::int64_t MediaDuration = 0;
  std::string LiveID;
  std::string DeviceID;
  std::string RecordSN;
  std::int64_t SpaceID = 0;
  std::string SpaceName;
  std::string Classroom;
  std::int32_t Status = 0;
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;
  // The media files (medias.course_sn = sn); not a column.
  std::vector<Media> Medias;

  static constexpr std::string_view TableName() { return kTable; }
};

void to_json(nlohmann::ordered_json& j, const Course& c);
void from_json(const nlohmann::ordered_json& j, Course& c);
// Its members as log text (framework/utils/json/value_text.h).
void AppendValueText(std::string& out, const Course& c, framework::json::TextForm form);

}  // namespace internal::model
