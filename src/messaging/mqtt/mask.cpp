/*
 * Works in up to three stages: a substring test that returns the body untouched, a JSON walk that
 * overwrites values in place and serializes the tree again, and a regular expression for text that
 * does not parse to an object or array. Since the second stage dumps the parsed tree, its output
 * can differ from the input in spacing even where nothing was masked.
 */
#include "messaging/mqtt/mask.h"

#include <algorithm>
#include <array>
#include <regex>

#include "framework/tools/strings.h"
#include "framework/utils/json/json.h"

namespace messaging::mqtt {

namespace {
using framework::json::Json;

constexpr std::array<std::string_view, 6> kSecretKeys = {"pwd",   "password",     "token",
                                                         "basic_token", "access_token", "refresh_token"};
constexpr std::string_view kMask = "******";

bool IsSecret(std::string_view key) {
  return std::any_of(kSecretKeys.begin(), kSecretKeys.end(),
                     [&](std::string_view k) { return framework::tools::EqualFold(k, key); });
}

void MaskJson(Json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // Null and the empty string stay as they are, so a log still shows that no value was given.
      // Any other value, even an object or number, is replaced whole and not descended into.
      if (IsSecret(it.key()) && !it.value().is_null() && !(it.value().is_string() && it.value().get_ref<const std::string&>().empty())) {
        it.value() = std::string(kMask);
      } else {
        MaskJson(it.value());
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) MaskJson(e);
  }
}
}  // namespace

std::string MaskSecrets(std::string_view body) {
  // Cheap exit: nothing that could name a secret.
  if (body.find("pwd") == std::string_view::npos && body.find("assword") == std::string_view::npos &&
      body.find("oken") == std::string_view::npos && body.find("PWD") == std::string_view::npos &&
      body.find("OKEN") == std::string_view::npos && body.find("ASSWORD") == std::string_view::npos) {
    return std::string(body);
  }
  auto parsed = framework::json::Parse(body);
  if (parsed && (parsed->is_object() || parsed->is_array())) {
    MaskJson(*parsed);
    return framework::json::Dump(*parsed, false);
  }
  // The value part consumes a backslash together with the character after it, so an escaped quote
  // does not end the match early: in "pwd":"a\"b" everything up to the last quote is replaced.
  static const std::regex re(R"re(("(?:pwd|password|token|basic_token|access_token|refresh_token)"\s*:\s*)"(?:[^"\\]|\\.)*")re",
                             std::regex::icase);
  return std::regex_replace(std::string(body), re, "$1\"******\"");
}

}  // namespace messaging::mqtt
