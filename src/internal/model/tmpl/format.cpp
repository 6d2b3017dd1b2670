/*
 * Turns template values into text for printing and for printf. Sprintf reads each verb into a Spec
 * and hands it with the next argument to Format, which chooses by the value's kind and ends in Pad
 * for the width. Plain is the same path with verb v and no flags, and Sprint joins such texts.
 * Widths and precisions of strings count UTF-8 characters, so the decoder at the top serves
 * padding, cutting and quoting alike. A verb that does not suit its value leaves a marker in the
 * text, while unsupported syntax or too long a result is an Error.
 */
#include "internal/model/tmpl/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "internal/model/tmpl/literal.h"

namespace internal::model::tmpl {

namespace {

using framework::errors::Fail;
using framework::errors::Result;

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 character at s[i]; size 1 and ok=false for a bad byte.
char32_t DecodeRune(std::string_view s, size_t i, size_t* size, bool* ok) {
  auto b0 = static_cast<unsigned char>(s[i]);
  *ok = true;
  *size = 1;
  if (b0 < 0x80) return b0;
  // The leading bits give the length: 110 means 2 bytes, 1110 means 3 and 11110 means 4. Anything
  // else, such as a lone continuation byte, gives 0 and is bad.
  size_t n = (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    *ok = false;
    return 0xFFFD;
  }
  // Keeps the payload bits of the first byte. For E2 82 AC, n is 3, the mask is 0x0F and r starts
  // as 2; the next bytes make it 0x82 and then 0x20AC.
  char32_t r = b0 & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      *ok = false;
      return 0xFFFD;
    }
    r = (r << 6) | (b & 0x3F);
  }
  // Smallest character for each length, indexed by n. It refuses longer encodings than needed,
  // such as C0 80 for 0; surrogates and values above 0x10FFFF are refused too.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    *ok = false;
    return 0xFFFD;
  }
  *size = n;
  return r;
}

// A bad byte counts as one character, so the loop always moves forward.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t size = 1;
    bool ok = true;
    DecodeRune(s, i, &size, &ok);
    i += size;
    ++n;
  }
  return n;
}

// Cuts only between characters. The result points into s and is valid only as long as s is.
std::string_view TruncateRunes(std::string_view s, size_t runes) {
  size_t i = 0;
  for (size_t n = 0; n < runes && i < s.size(); ++n) {
    size_t size = 1;
    bool ok = true;
    DecodeRune(s, i, &size, &ok);
    i += size;
  }
  return s.substr(0, i);
}

// Control characters, the C1 block and the invisible format characters are
// escaped; everything else is shown as it is.
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  // Matches the last two code points of each plane, such as 0xFFFE and 0x1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

// Writes exactly the given number of digits, highest first: 0x1F with 2 digits is "1f".
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int k = digits - 1; k >= 0; --k) out += kHex[(v >> (4 * k)) & 0xF];
}

std::string QuoteWith(std::string_view s, char quote, bool ascii) {
  std::string out(1, quote);
  for (size_t i = 0; i < s.size();) {
    size_t size = 1;
    bool ok = true;
    char32_t r = DecodeRune(s, i, &size, &ok);
    // A bad byte is shown by its own value, so it stays distinct from a real U+FFFD in the text.
    if (!ok) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += size;
    // Must come before the printable test, which would let the quote and the backslash through
    // unescaped.
    if (r == static_cast<char32_t>(quote) || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (Printable(r) && !(ascii && r >= 0x80)) {
      AppendUtf8(out, r);
      continue;
    }
    // Each continue goes on with the for loop; only characters without a short escape reach the
    // hex forms below.
    switch (r) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      AppendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, r, 4);
    } else {
      out += "\\U";
      AppendHex(out, r, 8);
    }
  }
  out += quote;
  return out;
}

// Takes the shortest digits that read back as the same double and places the decimal point itself.
// 1234.5 arrives as "1.2345e+03", which gives digits "12345" and exp 3.
std::string FloatShortest(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  // Very small and large numbers keep the exponent, with at least two digits: 1500000 has exp 6
  // and becomes "1.5e+06".
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // For 0.00012, exp is -4, so three zeros go between the point and "12".
  if (exp < 0) return out + "0." + std::string(static_cast<size_t>(-exp) - 1, '0') + digits;
  auto int_len = static_cast<size_t>(exp) + 1;
  // Whole numbers are filled up with zeros: 100 has digits "1" and int_len 3.
  if (digits.size() <= int_len) return out + digits + std::string(int_len - digits.size(), '0');
  return out + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

// Flags, width and precision of one verb. The has_ members tell a written 0 from nothing written.
struct Spec {
  bool minus = false, plus = false, space = false, zero = false;
  bool has_width = false, has_prec = false;
  size_t width = 0, prec = 0;
};

// Pads to the width; zeros go after a leading sign.
std::string Pad(std::string s, const Spec& sp, bool numeric) {
  size_t n = RuneCount(s);
  if (!sp.has_width || n >= sp.width) return s;
  size_t fill = sp.width - n;
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && numeric) {
    // Keeps the sign in front of the zeros: "-5" at width 4 becomes "-005".
    size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    return s.insert(at, std::string(fill, '0'));
  }
  return std::string(fill, sp.zero ? '0' : ' ') + s;
}

std::string Integer(std::int64_t v, const Spec& sp) {
  // Negating as unsigned also works for the smallest int64, whose positive value does not fit in
  // the signed type.
  std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  // Precision 0 prints the value 0 as no digits at all.
  std::string digits = (sp.has_prec && sp.prec == 0 && v == 0) ? "" : std::to_string(mag);
  if (sp.has_prec && digits.size() < sp.prec) digits.insert(0, sp.prec - digits.size(), '0');
  std::string sign = v < 0 ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  Spec pad = sp;
  // A precision turns zero padding off: 7 with "%05.3d" is "007" after two spaces.
  if (sp.has_prec) pad.zero = false;
  return Pad(sign + digits, pad, true);
}

std::string Float(double d, const Spec& sp) {
  std::string s;
  if (sp.has_prec) {
    char buf[512];
    // The precision counts significant digits here: 1234.5 with 3 gives "1.23e+03".
    std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(sp.prec), d);
    s = buf;
  } else {
    s = FloatShortest(d);
  }
  // An infinity already carries its sign, so it does not get a second one.
  if (s[0] != '-' && s[0] != '+') {
    if (sp.plus)
      s.insert(0, "+");
    else if (sp.space)
      s.insert(0, " ");
  }
  return Pad(std::move(s), sp, true);
}

std::string Format(const Value& v, char32_t verb, const Spec& sp);

// Shows the mismatch in the text: the string x with verb d gives "%!d(string=x)". Plain uses verb
// v, which each kind accepts, so this cannot call itself without end.
std::string BadVerb(const Value& v, char32_t verb) {
  std::string out = "%!";
  AppendUtf8(out, verb);
  return out + "(" + TypeName(v) + "=" + Plain(v) + ")";
}

std::string Format(const Value& v, char32_t verb, const Spec& sp) {
  switch (v.kind) {
    case Value::Kind::Data: {
      std::string out = "{";
      for (size_t k = 0; k < v.data->fields.size(); ++k) {
        if (k > 0) out += ' ';
        if (verb == 'v' && sp.plus) out += v.data->fields[k].first + ":";
        // Verb, width and precision apply to each field on its own, not to the record as a whole.
        out += Format(Value::Str(v.data->fields[k].second), verb, sp);
      }
      return out + "}";
    }
    case Value::Kind::String:
      if (verb == 's' || verb == 'v') {
        // Cut first, padded after: "hello" with "%5.2s" is "he" after three spaces.
        std::string_view s = sp.has_prec ? TruncateRunes(v.str, sp.prec) : std::string_view(v.str);
        return Pad(std::string(s), sp, false);
      }
      if (verb == 'q') {
        std::string_view s = sp.has_prec ? TruncateRunes(v.str, sp.prec) : std::string_view(v.str);
        return Pad(QuoteWith(s, '"', sp.plus), sp, false);
      }
      return BadVerb(v, verb);
    case Value::Kind::Int:
      if (verb == 'd' || verb == 'v') return Integer(v.i, sp);
      if (verb == 'q') {
        // Verb q shows an integer as the character with that code, so 65 gives 'A'. Numbers that
        // are no valid character become U+FFFD.
        char32_t r =
            (v.i < 0 || v.i > 0x10FFFF || (v.i >= 0xD800 && v.i <= 0xDFFF)) ? 0xFFFD : static_cast<char32_t>(v.i);
        std::string one;
        AppendUtf8(one, r);
        return Pad(QuoteWith(one, '\'', sp.plus), sp, false);
      }
      return BadVerb(v, verb);
    case Value::Kind::Float:
      if (verb == 'v') return Float(v.f, sp);
      return BadVerb(v, verb);
    case Value::Kind::Bool:
      if (verb == 'v') return Pad(v.b ? "true" : "false", sp, false);
      return BadVerb(v, verb);
  }
  return BadVerb(v, verb);
}

}  // namespace

bool Truth(const Value& v) {
  switch (v.kind) {
    case Value::Kind::String:
      return !v.str.empty();
    case Value::Kind::Int:
      return v.i != 0;
    case Value::Kind::Float:
      return v.f != 0;
    case Value::Kind::Bool:
      return v.b;
    // A record is true even if it has no fields.
    case Value::Kind::Data:
      return true;
  }
  return false;
}

std::string TypeName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::String:
      return "string";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Float:
      return "float64";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Data:
      return v.data->type_name;
  }
  return "";
}

std::string Plain(const Value& v) { return Format(v, 'v', Spec{}); }

std::string Sprint(const std::vector<Value>& args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    bool is_str = args[k].kind == Value::Kind::String;
    // A space goes only between two neighbours that are both not strings: 1 and 2 give "1 2", but
    // "a" and 1 give "a1".
    if (k > 0 && !is_str && args[k - 1].kind != Value::Kind::String) out += ' ';
    out += Plain(args[k]);
  }
  return out;
}

std::string Quote(std::string_view s, bool ascii) { return QuoteWith(s, '"', ascii); }

// Walks the format once and uses the arguments in order. Too few or too many arguments are marked
// in the text rather than refused.
Result<std::string> Sprintf(std::string_view format, const std::vector<Value>& args) {
  std::string out;
  size_t arg = 0;
  auto read_number = [&](size_t* i, size_t* n) {
    *n = 0;
    while (*i < format.size() && format[*i] >= '0' && format[*i] <= '9') {
      *n = *n * 10 + static_cast<size_t>(format[*i] - '0');
      // Stopping here keeps the number small enough that it cannot overflow, however many digits
      // follow.
      if (*n > kMaxText) return false;
      ++*i;
    }
    return true;
  };
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    ++i;
    Spec sp;
    for (bool flags = true; flags && i < format.size();) {
      switch (format[i]) {
        case '-':
          // Left alignment wins over zero padding in either order of the two flags.
          sp.minus = true, sp.zero = false, ++i;
          break;
        case '+':
          sp.plus = true, ++i;
          break;
        case ' ':
          sp.space = true, ++i;
          break;
        case '0':
          sp.zero = !sp.minus, ++i;
          break;
        case '#':
          return Fail("printf: flag # is not supported");
        default:
          flags = false;
      }
    }
    size_t start = i;
    if (!read_number(&i, &sp.width)) return Fail("printf: width too large");
    // Leading zeros were already taken as flags, so a width starts with a digit from 1 to 9.
    sp.has_width = i > start;
    if (i < format.size() && format[i] == '.') {
      ++i;
      sp.has_prec = true;
      if (!read_number(&i, &sp.prec)) return Fail("printf: precision too large");
    }
    // The format ended inside a verb. Leaving the loop still lets unused arguments be reported
    // below.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    size_t size = 1;
    bool ok = true;
    char32_t verb = DecodeRune(format, i, &size, &ok);
    i += size;
    // A percent sign uses up no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (verb != 's' && verb != 'v' && verb != 'd' && verb != 'q') {
      std::string v;
      AppendUtf8(v, verb);
      return Fail("printf: verb %" + v + " is not supported");
    }
    if (arg >= args.size()) {
      out += "%!";
      AppendUtf8(out, verb);
      out += "(MISSING)";
      continue;
    }
    out += Format(args[arg++], verb, sp);
    // Checked after each argument because a single width may already be as large as the limit.
    if (out.size() > kMaxText) return Fail("printf: text too long");
  }
  // One unused Int 1 after the format "a" gives "a%!(EXTRA int=1)".
  if (arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = arg; k < args.size(); ++k) {
      if (k > arg) out += ", ";
      out += TypeName(args[k]) + "=" + Plain(args[k]);
    }
    out += ")";
  }
  // Covers what the check in the loop does not see: literal text, markers and the list of extra
  // arguments.
  if (out.size() > kMaxText) return Fail("printf: text too long");
  return out;
}

}  // namespace internal::model::tmpl
