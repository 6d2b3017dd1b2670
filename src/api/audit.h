#pragma once
// Pieces of the audit step: which routes are audited, what of a call's
// texts may be stored, and the record built from them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/audit_log.h"
#include "tools/api/context.h"

namespace api {

// True when the text holds a CJK ideograph (U+4E00 to U+9FA5): the routes
// named so are the audited ones.
bool HasIdeograph(std::string_view text);

// Names whose values are masked (any letter case) and the mask.
bool IsSecretName(std::string_view key);
std::span<const std::string_view> SecretNames();
inline constexpr std::string_view kSecretMask = "******";

// The text with every value of a secret key ("password", "token",
// "basic_token", "verify_code", "code", any depth, any letter case) replaced
// by "******", when it is JSON holding such a key; otherwise the text as it
// was.
std::string RedactSecrets(std::string_view text);

// The most bytes each text of an audit record keeps: a row stays storable
// and a page of the log stays small, whatever a call carried.
inline constexpr std::size_t kAuditPayloadMax = 16u << 10;
inline constexpr std::size_t kAuditResponseMax = 16u << 10;
inline constexpr std::size_t kAuditDescriptionMax = 4u << 10;

// Valid UTF-8 (bad bytes as U+FFFD) of at most max bytes: a longer text is
// cut at a character boundary and ends in a marker with its full size.
std::string BoundedText(std::string_view text, std::size_t max);

// What a handler gives the audit step in place of the request's body (an
// upload form's summary) or of the answer's text (a download's name).
struct AuditTexts {
  std::optional<std::string> payload;
  std::optional<std::string> response;
};
void SetAuditTexts(const tools::api::Context& c, AuditTexts texts);
const AuditTexts* GetAuditTexts(const tools::api::Context& c);

// One call as the audit step sees it.
struct AuditCall {
  std::string_view route;
  std::int64_t user_id = 0;  // 0: no session user
  std::string_view username;
  std::string_view remote;
  std::string_view payload;   // the body (or what a handler gave for it)
  std::string_view response;  // the answer's text (or what a handler gave)
  const std::vector<std::string>* lines = nullptr;
};

// The record of a call: secrets masked in the payload and the answer, every
// text valid UTF-8 and bounded.
internal::model::AuditLog BuildAuditLog(const AuditCall& call);

}  // namespace api
