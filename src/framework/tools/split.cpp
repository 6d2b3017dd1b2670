/*
 * Cuts text into owned strings at a separator or, when that is empty, character by character.
 * Split is genSplit without a limit; genSplit passes empty separators to Explode.
 */
#include "framework/tools/split.h"

#include "framework/tools/utf8.h"

namespace framework::tools {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::vector<std::string> Explode(std::string_view text, int limit) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    // With limit 2, "abc" gives "a" and "bc".
    if (limit > 0 && static_cast<int>(out.size()) == limit - 1) {
      out.emplace_back(text.substr(i));  // the rest, as it stands
      break;
    }
    size_t len = Utf8SeqLen(text, i);
    if (len == 0) {
      out.emplace_back(kReplacement);
      ++i;
    } else {
      out.emplace_back(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> genSplit(std::string_view text, std::string_view sep, int limit) {
  if (limit == 0 || text.empty()) return {};
  if (sep.empty()) return Explode(text, limit);
  std::vector<std::string> out;
  size_t start = 0;
  // Stops one piece short of the limit to leave room for the rest: "a,b,c" with limit 2 gives "a"
  // and "b,c".
  while (limit < 0 || static_cast<int>(out.size()) < limit - 1) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  // Added even when empty, so "a," ends with an empty piece.
  out.emplace_back(text.substr(start));
  return out;
}

std::vector<std::string> Split(std::string_view text, std::string_view sep) { return genSplit(text, sep, -1); }

}  // namespace framework::tools
