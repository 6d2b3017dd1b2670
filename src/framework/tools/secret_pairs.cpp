/*
 * Copies the text in one left-to-right pass, replacing only values whose name the callback
 * accepts. Each turn copies a byte or a name, or consumes a whole pair, and leaves i just past it.
 */
#include "framework/tools/secret_pairs.h"

#include <cctype>

namespace framework::tools {

namespace {
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string MaskSecretPairs(std::string_view s, const std::function<bool(std::string_view)>& is_secret,
                            std::string_view mask) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // A name: a run of name characters, maybe quoted.
    bool quoted = s[i] == '"';
    std::size_t start = quoted ? i + 1 : i;
    // A quote that ends the text has no byte after it, so the quote itself is tested and copied.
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
      // Only the name is consumed, so what follows is scanned afresh: in a=b=c with just b secret,
      // c is still masked.
      out += s.substr(i, j - i);
      i = j;
      continue;
    }
    out += s.substr(i, sep + 1 - i);
    std::size_t v = sep + 1;
    while (v < s.size() && Blank(s[v])) out += s[v++];
    if (v < s.size() && s[v] == '"') {
      // A backslash takes the next byte along, so an escaped quote does not end the value. k may
      // pass the end, hence the bound check below.
      std::size_t k = v + 1;
      while (k < s.size() && s[k] != '"') k += (s[k] == '\\') ? 2 : 1;
      out += '"';
      out += mask;
      out += '"';
      i = k < s.size() ? k + 1 : s.size();
    } else {
      // The delimiter stays for the next turn: token=ab&x=1 loses only ab.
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

}  // namespace framework::tools
