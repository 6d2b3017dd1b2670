#include "internal/model/share.h"

#include "framework/utils/json/fields.h"

namespace internal::model {

using framework::json::NullIfEmpty;
using framework::json::OmitEmpty;

FIELDS(SimpleMedia) {
  f("id", v.ID);
  f("path", v.Path);
}
JSON_BOTH(SimpleMedia)

FIELDS(ShareDatum) {
  f("status", v.Status);
  f("reason", v.Reason, OmitEmpty{});
  f("access_token", v.AccessToken, OmitEmpty{});
  f("record_sn", v.RecordSN);
  f("user_id", v.UserId);
  f("medias", v.Medias, NullIfEmpty{});
}
JSON_BOTH(ShareDatum)

}  // namespace internal::model
