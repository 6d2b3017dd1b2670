/*
 * Turns the source text of quoted strings, character constants and numbers into values.
 * UnquoteString and UnquoteChar share NextChar for escapes, which also tells whether a result is a
 * raw byte or a code point to be encoded by AppendUtf8. ParseNumber strips the sign, finds the
 * base, removes separators and then converts with std::from_chars, insisting that the entire text
 * is used. Malformed input comes back as an error.
 */
#include "internal/model/tmpl/literal.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace internal::model::tmpl {

namespace {

using framework::errors::Fail;
using framework::errors::Result;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Surrogates (0xD800 to 0xDFFF) are not characters and have no valid UTF-8 form.
bool ValidRune(std::uint32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

// Decodes one character or escape at s[*i] inside a quote of kind `quote`.
// Escapes \x and octal give raw bytes (is_byte set); the others code points.
Result<std::uint32_t> NextChar(std::string_view s, size_t* i, char quote, bool* is_byte) {
  *is_byte = false;
  // The caller guarantees that *i is inside s. On success *i moves forward by at least one, which
  // is what ends the loop in UnquoteString.
  char c = s[*i];
  if (c == quote && quote == '\'') return Fail("invalid syntax");
  if (c != '\\') {
    // Copy the byte as it is; multibyte text is passed through byte by byte.
    ++*i;
    *is_byte = true;
    return static_cast<unsigned char>(c);
  }
  if (*i + 1 >= s.size()) return Fail("invalid syntax");
  char e = s[*i + 1];
  *i += 2;
  switch (e) {
    case 'a':
      return 0x07;
    case 'b':
      return 0x08;
    case 'f':
      return 0x0C;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 't':
      return 0x09;
    case 'v':
      return 0x0B;
    case '\\':
      return '\\';
    case '\'':
    case '"':
      // Each quote may be escaped only inside its own kind of literal: \" in a string, \' in a
      // character constant.
      if (e != quote) return Fail("invalid syntax");
      return static_cast<std::uint32_t>(e);
    case 'x':
    case 'u':
    case 'U': {
      // The digit count is fixed, so "\x414" is the byte 0x41 followed by a plain 4. Eight hex
      // digits fill the 32 bits of v exactly, so it cannot overflow.
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (*i + n > s.size()) return Fail("invalid syntax");
      std::uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        int d = HexDigit(s[*i + k]);
        if (d < 0) return Fail("invalid syntax");
        v = v * 16 + static_cast<std::uint32_t>(d);
      }
      *i += n;
      if (e == 'x') {
        *is_byte = true;
        return v;
      }
      if (!ValidRune(v)) return Fail("invalid syntax");
      return v;
    }
    default:
      if (e >= '0' && e <= '7') {
        // *i is already past the first octal digit, and exactly two more are needed: \101 is 1*64
        // + 0*8 + 1 = 65.
        if (*i + 2 > s.size()) return Fail("invalid syntax");
        std::uint32_t v = static_cast<std::uint32_t>(e - '0');
        for (size_t k = 0; k < 2; ++k) {
          char d = s[*i + k];
          if (d < '0' || d > '7') return Fail("invalid syntax");
          v = v * 8 + static_cast<std::uint32_t>(d - '0');
        }
        *i += 2;
        // Three octal digits reach 511, but a byte ends at 255, so \400 is refused.
        if (v > 255) return Fail("invalid syntax");
        *is_byte = true;
        return v;
      }
      return Fail("invalid syntax");
  }
}

// Removes '_' separators, which must stand between digits (after a base
// prefix counts as between).
Result<std::string> StripUnderscores(std::string_view s, bool has_prefix) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      out += s[i];
      continue;
    }
    // In "0x_1F" the character before the separator is 'x', no digit, hence the exception for
    // index 2. "1_000" passes, while "1__0" and "1_" fail for want of a digit on the right.
    bool prev_ok = i > 0 && (std::isxdigit(static_cast<unsigned char>(s[i - 1])) || (has_prefix && i == 2));
    bool next_ok = i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]));
    if (!prev_ok || !next_ok) return Fail("illegal number syntax");
  }
  return out;
}

}  // namespace

// Picks the length by range and spreads the bits six at a time: 0x20AC gives E2 82 AC. The range
// is not checked here, so the caller must pass a valid code point.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

Result<std::string> UnquoteString(std::string_view quoted) {
  if (quoted.size() < 2) return Fail("invalid syntax");
  // Drops the first and last character without comparing them; the lexer has already matched the
  // quotes.
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  if (quoted.front() == '`') {
    for (char c : body)
      if (c != '\r') out += c;
    return out;
  }
  for (size_t i = 0; i < body.size();) {
    bool is_byte = false;
    auto c = NextChar(body, &i, '"', &is_byte);
    if (!c) return std::unexpected(c.error());
    // Raw bytes must not be encoded again, or each byte of a multibyte character copied from the
    // source would grow into two.
    if (is_byte)
      out += static_cast<char>(*c);
    else
      AppendUtf8(out, *c);
  }
  return out;
}

Result<Value> UnquoteChar(std::string_view quoted) {
  // Two quotes and at least one byte between them, so body[0] exists below.
  if (quoted.size() < 3) return Fail("malformed character constant");
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  size_t i = 0;
  std::uint32_t r = 0;
  if (body[0] == '\\') {
    bool is_byte = false;
    auto c = NextChar(body, &i, '\'', &is_byte);
    if (!c) return std::unexpected(c.error());
    r = *c;
  } else {
    // One UTF-8 encoded character.
    auto b0 = static_cast<unsigned char>(body[0]);
    // The lead byte gives the length: 110xxxxx starts two bytes, 1110xxxx three, 11110xxx four. A
    // continuation byte in first place gives 0 and fails.
    size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > body.size()) return Fail("malformed character constant");
    // The shifted mask keeps the payload bits of the lead byte. For C3 A9 that is 3, and the loop
    // makes it 3*64 + 41 = 233.
    r = n == 1 ? b0 : b0 & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(body[k]);
      if ((b & 0xC0) != 0x80) return Fail("malformed character constant");
      r = (r << 6) | (b & 0x3F);
    }
    if (!ValidRune(r)) return Fail("malformed character constant");
    i = n;
  }
  // Refuses anything after the first character, such as 'ab'.
  if (i != body.size()) return Fail("malformed character constant");
  return Value::Int(static_cast<std::int64_t>(r));
}

Result<Value> ParseNumber(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Fail("illegal number syntax");
  if (s.back() == 'i') return Fail("complex numbers are not supported");
  int base = 10;
  bool prefix = false;
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x')
      base = 16, prefix = true;
    else if (p == 'o')
      base = 8, prefix = true;
    else if (p == 'b')
      base = 2, prefix = true;
  }
  // Hexadecimal is left out because 'e' is a digit there: 0x1e is the integer 30.
  bool is_float = base != 16 && s.find_first_of(".eE") != std::string_view::npos;
  if (base == 16 && s.find_first_of("pP") != std::string_view::npos)
    return Fail("hexadecimal floats are not supported");
  auto digits = StripUnderscores(s, prefix);
  if (!digits) return std::unexpected(digits.error());
  std::string d = *digits;
  if (is_float) {
    if (base != 10) return Fail("illegal number syntax");
    double v = 0;
    auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != d.data() + d.size() || !std::isfinite(v)) return Fail("illegal number syntax");
    return Value::Float(neg ? -v : v);
  }
  std::string_view body = d;
  // A bare leading zero means octal, so "017" is 15 and "08" fails, while a single "0" stays
  // decimal. Floats have returned by now, so "012.5" is still 12.5.
  if (prefix)
    body.remove_prefix(2);
  else if (body.size() > 1 && body[0] == '0')
    base = 8, body.remove_prefix(1);
  if (body.empty()) return Fail("illegal number syntax");
  std::uint64_t u = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), u, base);
  if (ec == std::errc::result_out_of_range) return Fail("integer overflow");
  // from_chars stops quietly at the first character it cannot use, so the end has to be compared:
  // "0x1.8" stops at the point and is refused.
  if (ec != std::errc() || end != body.data() + body.size()) return Fail("illegal number syntax");
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (neg) {
    // The negative range reaches one further than the positive. The magnitude 9223372036854775808
    // does not fit an int64 before negation, so the minimum is returned directly.
    if (u > kMax + 1) return Fail("integer overflow");
    return Value::Int(u == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u));
  }
  if (u > kMax) return Fail("integer overflow");
  return Value::Int(static_cast<std::int64_t>(u));
}

}  // namespace internal::model::tmpl
