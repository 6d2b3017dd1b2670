/*
 * Turns names and values into URL query text and brings header names into canonical form.
 * QueryEscape, EncodeValues and AppendQuery all go through AppendEscaped, so their escaping is
 * identical.
 */
#include "tools/request/values.h"

#include <array>
#include <cctype>
#include <string_view>

namespace tools::request {

namespace {
// The token characters of header names.
bool TokenChar(unsigned char c) {
  // The unsigned parameter matters: std::isalnum is undefined for negative values other than EOF.
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Letters, digits and "-_.~" stand for themselves in a query.
constexpr auto kUnreserved = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
  return t;
}();

// Appends the escaped text, copying runs that need no escape whole.
void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Converted to unsigned so that bytes from 0x80 up index the table at 128 to 255 and not below
    // zero.
    auto c = static_cast<unsigned char>(s[i]);
    if (kUnreserved[c]) continue;
    // Flushes the plain run before this byte. For "a b&c" the pieces are "a", "+", "b", "%26" and,
    // after the loop, "c".
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (c == ' ') {
      out += '+';
    } else {
      const char esc[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
      out.append(esc, 3);
    }
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s);
  return out;
}

std::string EncodeValues(const Values& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    for (const auto& v : list) {
      // Every pair writes at least "=", so a non-empty output means a pair came before. A name
      // with an empty list writes nothing.
      if (!out.empty()) out += '&';
      AppendEscaped(out, name);
      out += '=';
      AppendEscaped(out, v);
    }
  }
  return out;
}

void AppendQuery(std::string& out, std::initializer_list<QueryPair> pairs) {
  // A flag and not a check for empty output, since the caller's string may already hold text; any
  // "?" or "&" needed before the first pair is up to the caller.
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    AppendEscaped(out, name);
    out += '=';
    AppendEscaped(out, value);
  }
}

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!TokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A hyphen makes the next letter upper case, so "x-REQUEST-id" becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

}  // namespace tools::request
