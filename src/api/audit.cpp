// The audit step: after a successful call of a route named in Chinese, one
// audit record with the call's lines, its request and its answer (secrets
// masked, texts bounded), and the session renewed when the call came with
// the "Token" header.
#include "api/audit.h"

#include <fmt/format.h>

#include <array>

#include "api/web_server.h"
#include "framework/tools/strings.h"
#include "framework/tools/utf8.h"
#include "framework/utils/json/json.h"

namespace api {

using framework::json::Json;
using tools::api::Error;

namespace {

// Matched as whole names, so "code" masks a key named "code" but not "dev_code". The array has
// static storage, which keeps the span from SecretNames valid for the whole run.
constexpr std::array<std::string_view, 5> kSecretKeys = {"password", "token", "basic_token", "verify_code", "code"};
constexpr std::string_view kAuditTextsKey = "audit-texts";
// What of the description an error line shows.
constexpr std::size_t kLogDescriptionMax = 256;

// Masks in place; true when something was masked.
bool Redact(Json& j) {
  bool changed = false;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // The whole value goes, even an object or array, so nothing below a secret key is visited:
      // {"a":{"Token":[1,2]}} becomes {"a":{"Token":"******"}}.
      if (IsSecretName(it.key())) {
        it.value() = std::string(kSecretMask);
        changed = true;
      } else {
        // The |= evaluates its right side even when changed is already true. A short-circuiting ||
        // would stop at the first masked key and leave later siblings readable.
        changed |= Redact(it.value());
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) changed |= Redact(e);
  }
  return changed;
}

std::string JoinLines(const std::vector<std::string>* lines) {
  std::string out;
  if (lines == nullptr) return out;
  for (const auto& l : *lines) {
    // The separator depends on text already written, not on the line's position, so empty leading
    // lines add none: {"", "a", "b"} gives "a，b".
    if (!out.empty()) out += "，";
    out += l;
  }
  return out;
}

}  // namespace

std::span<const std::string_view> SecretNames() { return kSecretKeys; }

bool IsSecretName(std::string_view key) {
  for (auto k : kSecretKeys)
    if (framework::tools::EqualFold(k, key)) return true;
  return false;
}

bool HasIdeograph(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = framework::tools::Utf8SeqLen(text, i);
    // The whole range from U+4E00 to U+9FA5 takes three bytes in UTF-8, so other lengths are
    // skipped undecoded. For "中" (E4 B8 AD) the parts are 0x4000, 0xE00 and 0x2D, giving U+4E2D,
    // which is in range.
    if (n == 3) {
      auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]) & 0x3Fu; };
      char32_t cp = ((static_cast<unsigned char>(text[i]) & 0x0Fu) << 12) | (b(1) << 6) | b(2);
      if (cp >= 0x4E00 && cp <= 0x9FA5) return true;
    }
    // A length of 0 still moves on by one byte; without that the loop would never end on such
    // input.
    i += n == 0 ? 1 : n;
  }
  return false;
}

std::string RedactSecrets(std::string_view text) {
  auto parsed = framework::json::Parse(text);
  // Text that doesn't parse, or holds no secret key, is returned byte for byte. Only a masked
  // document is written out again, so its spacing may differ from what was sent.
  if (!parsed || !Redact(*parsed)) return std::string(text);
  return framework::json::Dump(*parsed);
}

std::string BoundedText(std::string_view text, std::size_t max) {
  std::string valid;
  // The view is pointed at the repaired copy, so valid must be declared outside this block to
  // outlive it. Repair comes before measuring because U+FFFD takes three bytes and can make the
  // text longer; the size in the marker is the repaired one.
  if (!framework::tools::IsValidUtf8(text)) {
    valid = framework::json::ValidUtf8(text);
    text = valid;
  }
  if (text.size() <= max) return std::string(text);
  const std::string marker = fmt::format("…（已截断，共 {} 字节）", text.size());
  // The marker's own bytes come out of the limit. With 20000 bytes and a max of 16384 the marker
  // takes 37, leaving at most 16347 for the text, or slightly fewer when a character straddles the
  // cut.
  std::string out(framework::tools::Utf8Prefix(text, max > marker.size() ? max - marker.size() : 0));
  return out + marker;
}

void SetAuditTexts(const tools::api::Context& c, AuditTexts texts) {
  c.Set(std::string(kAuditTextsKey), std::move(texts));
}

// Reads back under the same key and type that SetAuditTexts stores; callers must expect null when
// no handler gave any texts.
const AuditTexts* GetAuditTexts(const tools::api::Context& c) { return c.GetAs<AuditTexts>(kAuditTextsKey); }

internal::model::AuditLog BuildAuditLog(const AuditCall& call) {
  internal::model::AuditLog entry;
  entry.UserID = call.user_id;
  entry.Username = BoundedText(call.username, kAuditDescriptionMax);
  entry.IP = std::string(call.remote);
  entry.Action = std::string(call.route);
  entry.Description = BoundedText(JoinLines(call.lines), kAuditDescriptionMax);
  // Masking must come before cutting: a cut JSON text no longer parses, and RedactSecrets would
  // then return it with its secrets still in it.
  entry.Payload = BoundedText(RedactSecrets(call.payload), kAuditPayloadMax);
  entry.Response = BoundedText(RedactSecrets(call.response), kAuditResponseMax);
  return entry;
}

MiddlewareHandler WebServer::setAuditLog() const {
  return [this](Context c) -> std::optional<Error> {
    auto& kc = c.Kit();
    // Calls without a route, or on one with no ideograph in its name, end here: no record is
    // written and no token is renewed.
    if (!kc.HasRoute() || !HasIdeograph(kc.RouteName())) return std::nullopt;

    const AuditTexts* given = GetAuditTexts(c);
    std::string_view body;
    // Payload and response are replaced independently, so a handler that sets just one leaves the
    // other to be taken from the call itself.
    if (given != nullptr && given->payload) {
      body = *given->payload;
    } else if (!kc.Req().IsMultipart()) {
      // A form is never read here: only the upload intake reads one.
      auto read = c.BodyView();
      if (!read) return tools::api::WithInternalError(read.error());
      body = *read;
    }
    const std::string& answer = given != nullptr && given->response ? *given->response : kc.Resp().BodyText();
    const std::vector<std::string> lines = c.GetLogs();
    const auto* user = SessionUser(c);
    const std::string remote = c.RemoteAddr();
    // AuditCall holds views and a pointer, so remote, lines, the body and the answer must stay
    // alive until BuildAuditLog has copied them into the entry.
    AuditCall call{.route = kc.RouteName(),
                   .user_id = user != nullptr ? user->ID : 0,
                   .username = user != nullptr ? std::string_view(user->UserName) : std::string_view(),
                   .remote = remote,
                   .payload = body,
                   .response = answer,
                   .lines = &lines};
    internal::model::AuditLog entry = BuildAuditLog(call);

    if (user != nullptr) {
      // Only the header's token is renewed: a token given in the query
      // (links to files) keeps its expiry.
      if (std::string token = c.Header("Token"); !token.empty()) {
        if (auto st = Store().AddTokenExpiredTime(token); !st) {
          return tools::api::WithInternalError(framework::errors::Error::WithPrefix("令牌续签失败：", st.error()));
        }
      }
    }
    // The error text carries the joined lines, cut to 256 bytes, but neither the payload nor the
    // response.
    if (auto st = Store().SaveLog(entry); !st) {
      // Named so the call can be found without its record.
      return tools::api::WithInternalError(framework::errors::Error::WithPrefix(
          fmt::format("audit record of {} by user {} ({}) not stored, lines \"{}\": ", entry.Action, entry.UserID,
                      entry.Username, BoundedText(entry.Description, kLogDescriptionMax)),
          st.error()));
    }
    return std::nullopt;
  };
}

}  // namespace api
