// The audit step: after a successful call of a route named in Chinese, one
// audit record with the call's lines, its request and its answer (secrets
// masked), and the session renewed when the call came with the "Token"
// header.
#include "api/audit.h"

#include <fmt/format.h>

#include <array>

#include "api/web_server.h"
#include "framework/tools/strings.h"
#include "framework/tools/utf8.h"
#include "framework/utils/json/json.h"
#include "internal/model/audit_log.h"

namespace api {

using framework::json::Json;
using tools::api::Error;

namespace {

constexpr std::array<std::string_view, 5> kSecretKeys = {"password", "token", "basic_token", "verify_code", "code"};
constexpr std::string_view kMask = "******";

bool IsSecretKey(std::string_view key) {
  for (auto k : kSecretKeys)
    if (framework::tools::EqualFold(k, key)) return true;
  return false;
}

// Masks in place; true when something was masked.
bool Redact(Json& j) {
  bool changed = false;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (IsSecretKey(it.key())) {
        it.value() = std::string(kMask);
        changed = true;
      } else {
        changed |= Redact(it.value());
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) changed |= Redact(e);
  }
  return changed;
}

// The kit reads a multipart body only as a form: its text fields and, for
// each file, its name and size stand for the body.
std::string FormPayload(const framework::server::kit::MultipartForm& form) {
  std::string out;
  auto add = [&](const std::string& item) {
    if (!out.empty()) out += '&';
    out += item;
  };
  for (const auto& [key, values] : form.values)
    for (const auto& v : values) add(fmt::format("{}={}", key, IsSecretKey(key) ? kMask : std::string_view(v)));
  for (const auto& [key, files] : form.files)
    for (const auto& f : files) add(fmt::format("{}={} ({} bytes)", key, f.filename, f.size));
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += "，";
    out += l;
  }
  return out;
}

}  // namespace

bool HasIdeograph(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = framework::tools::Utf8SeqLen(text, i);
    if (n == 3) {
      auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]) & 0x3Fu; };
      char32_t cp = ((static_cast<unsigned char>(text[i]) & 0x0Fu) << 12) | (b(1) << 6) | b(2);
      if (cp >= 0x4E00 && cp <= 0x9FA5) return true;
    }
    i += n == 0 ? 1 : n;
  }
  return false;
}

std::string RedactSecrets(std::string_view text) {
  auto parsed = framework::json::Parse(text);
  if (!parsed || !Redact(*parsed)) return std::string(text);
  return framework::json::Dump(*parsed);
}

MiddlewareHandler WebServer::setAuditLog() const {
  return [this](Context c) -> std::optional<Error> {
    auto& kc = c.Kit();
    if (!kc.HasRoute() || !HasIdeograph(kc.RouteName())) return std::nullopt;

    internal::model::AuditLog entry;
    if (kc.Req().IsMultipart()) {
      auto form = kc.Multipart();
      if (!form) return tools::api::WithInternalError(form.error());
      entry.Payload = FormPayload(**form);
    } else {
      auto body = c.Body();
      if (!body) return tools::api::WithInternalError(body.error());
      entry.Payload = RedactSecrets(*body);
    }
    if (const auto* name = c.GetAs<std::string>(kDownloadNameKey)) {
      entry.Response = *name;
    } else {
      entry.Response = RedactSecrets(kc.Resp().BodyText());
    }
    entry.Action = kc.RouteName();
    entry.Description = JoinLines(c.GetLogs());
    entry.IP = c.RemoteAddr();

    if (const auto* user = SessionUser(c)) {
      entry.UserID = user->ID;
      entry.Username = user->UserName;
      // Only the header's token is renewed: a token given in the query
      // (links to files) keeps its expiry.
      if (std::string token = c.Header("Token"); !token.empty()) {
        if (auto st = Store().AddTokenExpiredTime(token); !st) {
          return tools::api::WithInternalError(framework::errors::Error::WithPrefix("令牌续签失败：", st.error()));
        }
      }
    }
    if (auto st = Store().SaveLog(entry); !st) return tools::api::WithInternalError(st.error());
    return std::nullopt;
  };
}

}  // namespace api
