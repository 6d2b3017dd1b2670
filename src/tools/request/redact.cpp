#include "tools/request/redact.h"

#include <array>

#include "framework/tools/secret_pairs.h"
#include "framework/tools/strings.h"
#include "framework/utils/json/json.h"

namespace tools::request {

namespace {

namespace json = framework::json;

// "serverPasswd" is the device's FTP password (upload configuration),
// "session_key" the drive's session key.
constexpr std::array<std::string_view, 9> kSecretKeys = {"token",         "password",      "pwd",
                                                         "access_token",  "refresh_token", "session_secret",
                                                         "client_secret", "serverPasswd",  "session_key"};
constexpr std::string_view kMask = "***";

bool IsSecretKey(std::string_view key) {
  for (auto secret : kSecretKeys) {
    if (framework::tools::EqualFold(key, secret)) return true;
  }
  return false;
}

void MaskJson(json::Json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (IsSecretKey(it.key()) && !it.value().is_object() && !it.value().is_array())
        it.value() = kMask;
      else
        MaskJson(it.value());
    }
  } else if (j.is_array()) {
    for (auto& e : j) MaskJson(e);
  }
}

std::string Cap(std::string s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t n = limit;
  // Do not cut a UTF-8 sequence: step back over continuation bytes.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

}  // namespace

std::string ShownBody(std::string_view body, std::size_t limit) {
  std::string masked;
  // Parse keeps its limits: a body from outside cannot nest deep enough to
  // exhaust the stack of the masking walk.
  if (auto parsed = json::Parse(body); parsed) {
    MaskJson(*parsed);
    masked = json::Dump(*parsed, false);
  } else {
    masked = framework::tools::MaskSecretPairs(body, IsSecretKey, kMask);
  }
  return Cap(std::move(masked), limit);
}

}  // namespace tools::request
