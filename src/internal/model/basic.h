#pragma once
// Table "basics": the site settings; only the first row is used.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/model/columns.h"
#include "internal/model/times.h"
#include "internal/model/watermark.h"

namespace internal::model {

struct Basic {
  static constexpr std::string_view kTable = "basics";
  static constexpr bool kSoftDelete = true;
  static constexpr std::array<Column, 7> kColumns = {{
      {"id", "id"},
      {"name", "name"},
      {"logo", "logo"},
      {"watermark", ""},
      {"created_at", ""},
      {"updated_at", ""},
      {"deleted_at", ""},
  }};

  std::uint64_t ID = 0;
  std::string Name;       // the school's name, also the watermark's school name
  std::string Logo;       // address of the uploaded logo image
  std::string Watermark;  // the watermark template
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;

  static constexpr std::string_view TableName() { return kTable; }

  // {"id", "name", "logo"}
  nlohmann::ordered_json ToResponse() const;
  // The stored template filled with the given values.
  std::string WatermarkContent(const model::Watermark& values) const;
};

void to_json(nlohmann::ordered_json& j, const Basic& b);
void from_json(const nlohmann::ordered_json& j, Basic& b);

}  // namespace internal::model
