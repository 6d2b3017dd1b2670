#include "tools/request/redact.h"

#include <array>
#include "framework/tools/strings.h"
#include "framework/utils/json/json.h"

namespace tools::request {

namespace {

namespace json = framework::json;

constexpr std::array<std::string_view, 7> kSecretKeys = {
    "token", "password", "pwd", "access_token", "refresh_token", "session_secret", "client_secret"};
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

// Text that is no JSON: masks `"key" : value` and `key=value` forms.
std::string MaskText(std::string_view s) {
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
    while (sep < s.size() && (s[sep] == ' ' || s[sep] == '\t')) ++sep;
    bool is_pair = sep < s.size() && (s[sep] == ':' || s[sep] == '=');
    if (!is_pair || !IsSecretKey(name)) {
      out += s.substr(i, j - i);
      i = j;
      continue;
    }
    out += s.substr(i, sep + 1 - i);
    std::size_t v = sep + 1;
    while (v < s.size() && (s[v] == ' ' || s[v] == '\t')) out += s[v++];
    if (v < s.size() && s[v] == '"') {
      std::size_t k = v + 1;
      while (k < s.size() && s[k] != '"') k += (s[k] == '\\') ? 2 : 1;
      out += '"';
      out += kMask;
      out += '"';
      i = k < s.size() ? k + 1 : s.size();
    } else {
      std::size_t k = v;
      while (k < s.size() && s[k] != '&' && s[k] != ',' && s[k] != '}' && s[k] != ';' &&
             !std::isspace(static_cast<unsigned char>(s[k])))
        ++k;
      out += kMask;
      i = k;
    }
  }
  return out;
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
  try {
    auto parsed = json::Json::parse(body.begin(), body.end());
    MaskJson(parsed);
    masked = json::Dump(parsed, false);
  } catch (const std::exception&) {
    masked = MaskText(body);
  }
  return Cap(std::move(masked), limit);
}

}  // namespace tools::request
