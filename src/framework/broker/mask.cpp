#include "framework/broker/mask.h"

#include <algorithm>
#include <array>

#include "framework/tools/secret_pairs.h"
#include "framework/tools/strings.h"
#include "framework/utils/json/json.h"

namespace framework::broker {

namespace {
using framework::json::Json;
using framework::tools::AsciiLower;

// "serverPasswd" is a device's FTP password, "session_key" the drive's.
constexpr std::array<std::string_view, 8> kSecretKeys = {
    "pwd", "password", "token", "basic_token", "access_token", "refresh_token", "serverPasswd", "session_key"};
constexpr std::string_view kMask = "******";
// Lower-case pieces of which every secret name holds one.
constexpr std::array<std::string_view, 4> kHints = {"pwd", "passw", "token", "session_key"};

bool IsSecret(std::string_view key) {
  return std::any_of(kSecretKeys.begin(), kSecretKeys.end(),
                     [&](std::string_view k) { return framework::tools::EqualFold(k, key); });
}

bool MayHoldSecret(std::string_view body) {
  return std::any_of(kHints.begin(), kHints.end(), [&](std::string_view hint) {
    return std::search(body.begin(), body.end(), hint.begin(), hint.end(),
                       [](char a, char b) { return AsciiLower(a) == b; }) != body.end();
  });
}

void MaskJson(Json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (IsSecret(it.key()) && !it.value().is_null() &&
          !(it.value().is_string() && it.value().get_ref<const std::string&>().empty())) {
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
  if (!MayHoldSecret(body)) return std::string(body);
  // Parse keeps its nesting limit, so the walk below cannot run out of stack.
  auto parsed = framework::json::Parse(body);
  if (parsed && (parsed->is_object() || parsed->is_array())) {
    MaskJson(*parsed);
    return framework::json::Dump(*parsed, false);
  }
  // Not JSON, or cut short: mask the pairs the text shows.
  return framework::tools::MaskSecretPairs(body, IsSecret, kMask);
}

}  // namespace framework::broker
