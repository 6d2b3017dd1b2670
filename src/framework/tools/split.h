#pragma once
// Text splitting with the usual rules of the program's peers.
#include <string>
#include <string_view>
#include <vector>

namespace framework::tools {

// All pieces between separators, empty pieces included; an empty text gives
// no pieces; an empty separator cuts into characters (an invalid byte
// becomes U+FFFD).
std::vector<std::string> Split(std::string_view text, std::string_view sep);
// As Split with at most `limit` pieces, the last holding the rest; a
// negative limit means no limit, 0 gives no pieces.
std::vector<std::string> genSplit(std::string_view text, std::string_view sep, int limit);

}  // namespace framework::tools
