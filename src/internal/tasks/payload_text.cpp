/*
 * Turns decoded task payloads into log text; the overloads share ValueText's keyed form, so the
 * log lines of different task types look alike.
 */
#include "internal/tasks/payload_text.h"

#include "framework/utils/json/value_text.h"

namespace internal::tasks {

using framework::json::TextForm;
using framework::json::ValueText;

std::string PayloadText(const protocol::RefreshTokenPayload& p) { return ValueText(p, TextForm::kKeyed); }

std::string PayloadText(const protocol::SiteLoginResponse& s) { return ValueText(s, TextForm::kKeyed); }

std::string PayloadText(const model::ShareDatum& d) { return ValueText(d, TextForm::kKeyed); }

}  // namespace internal::tasks
