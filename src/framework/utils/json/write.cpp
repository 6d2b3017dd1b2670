#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "framework/tools/utf8.h"
#include "framework/utils/json/fast.h"

namespace framework::json::detail {

namespace {

// How one byte of a string is written.
enum Kind : unsigned char { kCopy, kEscape, kHtml, kHigh };

constexpr std::array<unsigned char, 256> MakeKinds() {
  std::array<unsigned char, 256> k{};
  for (int c = 0; c < 0x20; ++c) k[c] = kEscape;
  k['"'] = kEscape;
  k['\\'] = kEscape;
  k['<'] = kHtml;
  k['>'] = kHtml;
  k['&'] = kHtml;
  for (int c = 0x80; c < 0x100; ++c) k[c] = kHigh;
  return k;
}
constexpr auto kKinds = MakeKinds();

// The length of the valid UTF-8 sequence at p, or 0.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  return tools::Utf8SeqLen(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0);
}

// The whole-text pass of the escaping the peers' encoders do, for text the
// library wrote: < > & and the two line separators become \u escapes.
void HtmlEscapeFrom(std::string& out, std::size_t start) {
  const auto has = [&] {
    for (std::size_t i = start; i < out.size(); ++i) {
      char c = out[i];
      if (c == '<' || c == '>' || c == '&' || c == '\xE2') return true;
    }
    return false;
  };
  if (!has()) return;
  std::string plain = out.substr(start);
  out.resize(start);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    char c = plain[i];
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else if (c == '\xE2' && i + 2 < plain.size() && plain[i + 1] == '\x80' &&
             (plain[i + 2] == '\xA8' || plain[i + 2] == '\xA9')) {
      out += plain[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else
      out += c;
  }
}

class Writer {
 public:
  Writer(std::string& out, bool html_escape) : out_(out), html_(html_escape) {}

  void Value(const Json& j) {
    switch (j.type()) {
      case Json::value_t::object:
        Object(*j.get_ptr<const Json::object_t*>());
        return;
      case Json::value_t::array:
        Array(*j.get_ptr<const Json::array_t*>());
        return;
      case Json::value_t::string:
        String(*j.get_ptr<const Json::string_t*>(), &j);
        return;
      case Json::value_t::boolean:
        out_.append(*j.get_ptr<const Json::boolean_t*>() ? "true" : "false");
        return;
      case Json::value_t::null:
        out_.append("null");
        return;
      case Json::value_t::number_integer:
        Integer(*j.get_ptr<const Json::number_integer_t*>());
        return;
      case Json::value_t::number_unsigned:
        Integer(*j.get_ptr<const Json::number_unsigned_t*>());
        return;
      case Json::value_t::number_float:
        Float(*j.get_ptr<const Json::number_float_t*>());
        return;
      default:
        ViaLibrary(j);
        return;  // binary and discarded values
    }
  }

 private:
  std::string& out_;
  const bool html_;

  void Object(const Json::object_t& members) {
    if (members.empty()) {
      out_.append("{}");
      return;
    }
    char sep = '{';
    for (const auto& [key, value] : members) {
      out_.push_back(sep);
      sep = ',';
      String(key, nullptr);
      out_.push_back(':');
      Value(value);
    }
    out_.push_back('}');
  }

  void Array(const Json::array_t& items) {
    if (items.empty()) {
      out_.append("[]");
      return;
    }
    char sep = '[';
    for (const auto& item : items) {
      out_.push_back(sep);
      sep = ',';
      Value(item);
    }
    out_.push_back(']');
  }

  template <typename T>
  void Integer(T v) {
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  }

  // The library's own shortest round-trip form; non-finite values have no
  // JSON form and are written as null, as the library does.
  void Float(double v) {
    if (!std::isfinite(v)) {
      out_.append("null");
      return;
    }
    LibraryFloat(out_, v);
  }

  // holder is the value holding s, when s is a string value (not a key).
  void String(const std::string& s, const Json* holder) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    const auto* stop = CopyRun(p, end);
    if (stop == end) {
      Quoted(s);  // the common case: nothing to escape
      return;
    }
    const std::size_t mark = out_.size();
    out_.push_back('"');
    while (true) {
      Flush(p, stop);
      p = stop;
      if (p == end) break;
      if (*p < 0x80) {
        Escape(*p);
        ++p;
      } else {
        const std::size_t n = Utf8Length(p, end);
        if (n == 0) {
          // How much of the bad bytes one U+FFFD stands for is the
          // library's decision: let it write the whole string.
          out_.resize(mark);
          StringViaLibrary(s, holder);
          return;
        }
        out_.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");  // CopyRun stops only at these
        p += n;
      }
      stop = CopyRun(p, end);
    }
    out_.push_back('"');
  }

  // The end of the bytes from p on that are written as they are: up to a
  // byte to escape, invalid UTF-8 or (when escaping for HTML) U+2028/U+2029.
  const unsigned char* CopyRun(const unsigned char* p, const unsigned char* end) const {
    while (p != end) {
      const unsigned char kind = kKinds[*p];
      if (kind == kCopy || (kind == kHtml && !html_)) {
        ++p;
        continue;
      }
      if (kind != kHigh) break;
      const std::size_t n = Utf8Length(p, end);
      if (n == 0 || (html_ && n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9))) break;
      p += n;
    }
    return p;
  }

  void Quoted(const std::string& s) {
    out_.push_back('"');
    out_.append(s);
    out_.push_back('"');
  }

  void Flush(const unsigned char* from, const unsigned char* to) {
    out_.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
  }

  void Escape(unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
      case '"':
        out_.append("\\\"");
        return;
      case '\\':
        out_.append("\\\\");
        return;
      case '\b':
        out_.append("\\b");
        return;
      case '\f':
        out_.append("\\f");
        return;
      case '\n':
        out_.append("\\n");
        return;
      case '\r':
        out_.append("\\r");
        return;
      case '\t':
        out_.append("\\t");
        return;
      case '<':
        out_.append("\\u003c");
        return;
      case '>':
        out_.append("\\u003e");
        return;
      case '&':
        out_.append("\\u0026");
        return;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(u, sizeof u);
      }
    }
  }

  // The rare paths are kept out of line so the common ones stay small.
  [[gnu::noinline, gnu::cold]] void StringViaLibrary(const std::string& s, const Json* holder) {
    if (holder != nullptr)
      ViaLibrary(*holder);
    else
      ViaLibrary(Json(s));
  }

  [[gnu::noinline, gnu::cold]] void ViaLibrary(const Json& j) {
    const std::size_t start = out_.size();
    LibraryWrite(out_, j);
    if (html_) HtmlEscapeFrom(out_, start);
  }
};

}  // namespace

void WriteFast(std::string& out, const Json& j, bool html_escape) { Writer(out, html_escape).Value(j); }

}  // namespace framework::json::detail
