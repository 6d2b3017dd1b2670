#include "internal/model/share.h"

#include "framework/utils/json/json.h"

namespace internal::model {

using framework::json::Get;
using framework::json::Json;

void to_json(Json& j, const SimpleMedia& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["path"] = v.Path;
}
void from_json(const Json& j, SimpleMedia& v) {
  Get(j, "id", v.ID);
  Get(j, "path", v.Path);
}

void to_json(Json& j, const ShareDatum& v) {
  j = Json::object();
  j["status"] = v.Status;
  if (!v.Reason.empty()) j["reason"] = v.Reason;
  if (!v.AccessToken.empty()) j["access_token"] = v.AccessToken;
  j["record_sn"] = v.RecordSN;
  j["user_id"] = v.UserId;
  if (v.Medias.empty()) {
    j["medias"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& m : v.Medias) list.push_back(m);
    j["medias"] = std::move(list);
  }
}
void from_json(const Json& j, ShareDatum& v) {
  Get(j, "status", v.Status);
  Get(j, "reason", v.Reason);
  Get(j, "access_token", v.AccessToken);
  Get(j, "record_sn", v.RecordSN);
  Get(j, "user_id", v.UserId);
  Get(j, "medias", v.Medias);
}

}  // namespace internal::model
