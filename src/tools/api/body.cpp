/*
 * Screens request bodies ahead of the handler: a multipart body passes or is refused by its route,
 * and a body of another type is read here under a size limit.
 */
#include "tools/api/body.h"

namespace tools::api {

namespace kit = framework::server::kit;

Error BodyTooLarge(std::size_t limit) {
  return NewError(kParamsInvalid, framework::errors::Errorf("请求内容过大，不能超过 {} 字节", limit));
}

kit::HandlerFunc LimitBodies(BodyRules rules) {
  return [rules = std::move(rules)](kit::Context& kc) {
    kit::Request& req = kc.Req();
    if (req.IsMultipart()) {
      if (!rules.takes_form(kc.FullPath())) {
        AnswerError(kc, NewError(kParamsInvalid, framework::errors::Error("此接口不接受表单数据")));
      }
      return;  // the upload intake reads it under its own limits
    }
    // Asked once per request, so the length check, the cap and the refusal text use the same
    // number.
    const std::size_t limit = rules.json_limit();
    if (auto declared = req.ContentLength(); declared && *declared > limit) {
      AnswerError(kc, BodyTooLarge(limit));
      return;
    }
    // A body that declares no length gets past the check above, so the cap must be set before
    // BodyView reads.
    kc.SetMaxBodyBytes(limit);
    if (auto body = kc.BodyView(); !body) {
      AnswerError(kc,
                  body.error().Is(kit::kBodyTooLarge) ? BodyTooLarge(limit) : NewError(kParamsInvalid, body.error()));
    }
  };
}

}  // namespace tools::api
