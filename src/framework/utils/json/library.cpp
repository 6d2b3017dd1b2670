// The only use of nlohmann/json's internal (detail::) interfaces: its
// shortest round-trip float formatting and its serialiser in replacing mode,
// which the public dump() reaches only through a whole-document call.
// Checked against nlohmann/json 3.11.2; a different version fails to build
// here so these calls are checked again before use.
#include "framework/utils/json/fast.h"

static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11,
              "check the nlohmann::detail calls of this file against the new library version");

namespace framework::json::detail {

void LibraryFloat(std::string& out, double v) {
  char digits[64];
  out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, v));
}

void LibraryWrite(std::string& out, const Json& j) {
  nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                       Json::error_handler_t::replace);
  s.dump(j, false, false, 0);
}

}  // namespace framework::json::detail
