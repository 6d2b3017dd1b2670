#include "internal/model/basic.h"

#include "internal/model/json_fields.h"

namespace internal::model {

using framework::json::Get;
using framework::json::Json;

Json Basic::ToResponse() const {
  Json m = Json::object();
  m["id"] = ID;
  m["name"] = Name;
  m["logo"] = Logo;
  return m;
}

std::string Basic::WatermarkContent(const model::Watermark& values) const { return values.Format(Watermark); }

void to_json(Json& j, const Basic& b) {
  j = Json::object();
  j["id"] = b.ID;
  j["name"] = b.Name;
  j["logo"] = b.Logo;
}

void from_json(const Json& j, Basic& b) {
  Get(j, "id", b.ID);
  Get(j, "name", b.Name);
  Get(j, "logo", b.Logo);
}

}  // namespace internal::model
