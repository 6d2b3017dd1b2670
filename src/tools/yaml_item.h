#pragma once
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace tools {

// Sets the dotted key ("ftp_server.host") of a YAML text to a text value and
// writes the whole document out again: keys sorted, block style, two-space
// indentation, sequences at their key's column; comments and the given key
// order are not kept. Parts of the key are compared exactly. A missing last
// key is added; a missing or non-mapping parent leaves the content unchanged.
// Plain scalars of the input stay plain and quoted texts stay texts; the new
// value is quoted whenever it would otherwise not read back as a text.
framework::errors::Result<std::string> ReplaceYamlItem(std::string_view yaml, std::string_view key,
                                                       std::string_view value);

}  // namespace tools
