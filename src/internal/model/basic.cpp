/*
 * Turns the site settings into JSON, leaving the watermark template out of both forms;
 * WatermarkContent is where the template is used, filled with the caller's values.
 */
#include "internal/model/basic.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using framework::json::Json;

Json Basic::ToResponse() const {
  Json m = Json::object();
  m["id"] = ID;
  m["name"] = Name;
  m["logo"] = Logo;
  return m;
}

std::string Basic::WatermarkContent(const model::Watermark& values) const { return values.Format(Watermark); }

FIELDS(Basic) {
  f("id", v.ID);
  f("name", v.Name);
  f("logo", v.Logo);
}
JSON_BOTH(Basic)

}  // namespace internal::model
