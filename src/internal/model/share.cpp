/*
 * Gives an upload job and its media entries their JSON form and log text. The first argument of
 * each field is the JSON key, and Named holds the name the log uses.
 */
#include "internal/model/share.h"

#include "framework/utils/json/fields.h"
#include "framework/utils/json/value_text.h"

namespace internal::model {

using framework::json::Hidden;
using framework::json::Named;
using framework::json::NullIfEmpty;
using framework::json::OmitEmpty;

FIELDS(SimpleMedia) {
  f("id", v.ID, Named{"ID"});
  f("path", v.Path, Named{"Path"});
}
JSON_BOTH(SimpleMedia)
VALUE_TEXT(SimpleMedia)

FIELDS(ShareDatum) {
  f("status", v.Status, Named{"Status"});
  f("reason", v.Reason, Named<OmitEmpty>{"Reason"});
  // Hidden affects the log text only; the JSON must keep the token because it is the task's
  // payload.
  f("access_token", v.AccessToken, Named<Hidden<OmitEmpty>>{"AccessToken"});
  f("record_sn", v.RecordSN, Named{"RecordSN"});
  f("user_id", v.UserId, Named{"UserId"});
  f("medias", v.Medias, Named<NullIfEmpty>{"Medias"});
  f("job_id", v.JobID, Named<OmitEmpty>{"JobID"});
}
JSON_BOTH(ShareDatum)
VALUE_TEXT(ShareDatum)

}  // namespace internal::model
