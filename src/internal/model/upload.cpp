/*
 * Lists the JSON keys of an upload record once and generates its conversions and log text from
 * that list.
 */
#include "internal/model/upload.h"

#include "framework/utils/json/value_text.h"
#include "internal/model/json_fields.h"

namespace internal::model {

using detail::AsTimeText;

FIELDS(Upload) {
  f("id", v.ID);
  // Same key that kColumns pairs with the column "fsid".
  f("fsis", v.Fsid);
  f("net_path", v.NetPath);
  f("media_id", v.MediaID);
  f("user_id", v.UserId);
  f("created_at", v.CreatedAt, AsTimeText{});
  f("updated_at", v.UpdatedAt, AsTimeText{});
  f("deleted_at", v.DeletedAt, AsTimeText{});
}
JSON_BOTH(Upload)
VALUE_TEXT(Upload)

}  // namespace internal::model
