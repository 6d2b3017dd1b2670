/*
 * Ties the web API's own records to their JSON keys. Each FIELDS list pairs keys with members, and
 * the JSON_FROM or JSON_TO after it puts the list to use for reading a request or writing an
 * answer, so renaming a key changes what clients exchange.
 */
#include "api/records.h"

#include "framework/utils/json/fields.h"

namespace api {

FIELDS(BasicUpdate) {
  f("name", v.Name);
  f("logo", v.Logo);
  f("watermark", v.Watermark);
}
JSON_FROM(BasicUpdate)

FIELDS(RefreshRequest) { f("token", v.Token); }
JSON_FROM(RefreshRequest)

FIELDS(CaptchaAnswer) {
  f("key", v.Key);
  f("img", v.Img);
}
JSON_TO(CaptchaAnswer)

FIELDS(TokenAnswer) { f("token", v.Token); }
JSON_TO(TokenAnswer)

FIELDS(BaiduAccountAnswer) {
  f("baidu_name", v.BaiduName);
  f("avatar_url", v.AvatarUrl);
}
JSON_TO(BaiduAccountAnswer)

FIELDS(WatermarkAnswer) { f("watermark", v.Watermark); }
JSON_TO(WatermarkAnswer)

FIELDS(UploadAnswer) { f("url", v.Url); }
JSON_TO(UploadAnswer)

FIELDS(DevicePage) {
  f("count", v.Count);
  f("list", v.List);
}
JSON_TO(DevicePage)

FIELDS(LogPage) {
  f("count", v.Count);
  f("list", v.List);
}
JSON_TO(LogPage)

}  // namespace api
