#include "tools/request/redact.h"

#include <array>

#include "framework/tools/strings.h"
#include "framework/utils/json/json.h"

namespace tools::request {

namespace {

namespace json = framework::json;

// "serverPasswd" is the device's FTP password (upload configuration),
// "session_key" the drive's session key.
constexpr std::array<std::string_view, 9> kSecretKeys = {
    "token",         "password",      "pwd",          "access_token", "refresh_token",
    "session_secret", "client_secret", "serverPasswd", "session_key"};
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
      if (IsSecretKey(it.key()) && !it.value().is_object() && !it.value().is_array()) it.value() = kMask;
      else MaskJson(it.value());
    }
  } else if (j.is_array()) {
    for (auto& e : j) MaskJson(e);
  }
}

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Cap(std::string s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t n = limit;
  // Do not cut a UTF-8 sequence: step back over continuation bytes.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

}  // namespace

std::string MaskSecretPairs(std::string_view s, const std::function<bool(std::string_view)>& is_secret,
                            std::string_view mask) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // A name: a run of name characters, maybe quoted.
    bool quoted = s[i] == '"';
    std::size_t start = quoted ? i + 1 : i;
    if (!NameChar(s[start < s.size() ? start : i]) || (!quoted && i > 0 && NameChar(s[i - 1]))) {
      out += s[i++];
      continue;
    }
    std::size_t end = start;
    while (end < s.size() && NameChar(s[end])) ++end;
    std::string_view name = s.substr(start, end - start);
    std::size_t j = end;
    if (quoted) {
      if (j >= s.size() || s[j] != '"') {
        out += s.substr(i, j - i);
        i = j;
        continue;
      }
      ++j;
    }
    std::size_t sep = j;
    while (sep < s.size() && Blank(s[sep])) ++sep;
    bool is_pair = sep < s.size() && (s[sep] == ':' || s[sep] == '=');
    if (!is_pair || !is_secret(name)) {
      out += s.substr(i, j - i);
      i = j;
      continue;
    }
    out += s.substr(i, sep + 1 - i);
    std::size_t v = sep + 1;
    while (v < s.size() && Blank(s[v])) out += s[v++];
    if (v < s.size() && s[v] == '"') {
      std::size_t k = v + 1;
      while (k < s.size() && s[k] != '"') k += (s[k] == '\\') ? 2 : 1;
      out += '"';
      out += mask;
      out += '"';
      i = k < s.size() ? k + 1 : s.size();
    } else {
      std::size_t k = v;
      while (k < s.size() && s[k] != '&' && s[k] != ',' && s[k] != '}' && s[k] != ';' &&
             !std::isspace(static_cast<unsigned char>(s[k])))
        ++k;
      out += mask;
      i = k;
    }
  }
  return out;
}

std::string ShownBody(std::string_view body, std::size_t limit) {
  std::string masked;
  // Parse keeps its limits: a body from outside cannot nest deep enough to
  // exhaust the stack of the masking walk.
  if (auto parsed = json::Parse(body); parsed) {
    MaskJson(*parsed);
    masked = json::Dump(*parsed, false);
  } else {
    masked = MaskSecretPairs(body, IsSecretKey, kMask);
  }
  return Cap(std::move(masked), limit);
}

}  // namespace tools::request
