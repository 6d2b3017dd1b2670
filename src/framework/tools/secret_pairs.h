#pragma once
// Masking secrets in text that is not JSON (cut-short bodies, form data).
#include <functional>
#include <string>
#include <string_view>

namespace framework::tools {

// The scan for text that is not JSON: the value after each `"name": ` or
// `name=` whose name is_secret accepts becomes mask (in quotes when it was
// quoted), also when the text ends inside the value.
std::string MaskSecretPairs(std::string_view text, const std::function<bool(std::string_view)>& is_secret,
                            std::string_view mask);

}  // namespace framework::tools
