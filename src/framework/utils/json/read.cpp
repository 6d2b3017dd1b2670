#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/tools/utf8.h"
#include "framework/utils/json/fast.h"
#include "framework/utils/json/members.h"

namespace framework::json::detail {

namespace {

constexpr std::size_t kObjectRoom = 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent reader that gives up (returns false) at the first
// thing it does not handle exactly as the library does; the caller then
// hands the whole text to the library, which decides the result or error.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Document(Json& out) {
    SkipSpace();
    if (!Value(out, 0)) return false;
    SkipSpace();
    return p_ == end_;
  }

  // Whether the reader stopped at kMaxValues (the library would stop there
  // too: the caller need not try it).
  bool TooManyValues() const { return values_ > kMaxValues; }

 private:
  const char* p_;
  const char* end_;
  std::size_t values_ = 0;
  std::string scratch_;  // decoded text of strings holding escapes

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // p_ is at the first byte of the value (not whitespace).
  bool Value(Json& out, int depth) {
    if (p_ == end_ || ++values_ > kMaxValues) return false;
    switch (*p_) {
      case '{':
        return Object(out, depth + 1);
      case '[':
        return Array(out, depth + 1);
      case '"': {
        std::string_view s;
        if (!String(s)) return false;
        out = Json(s);
        return true;
      }
      case 't':
        return Literal("true", out, true);
      case 'f':
        return Literal("false", out, false);
      case 'n':
        return Literal("null", out, nullptr);
      default:
        return Number(out);
    }
  }

  template <typename T>
  bool Literal(std::string_view word, Json& out, T value) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    out = value;
    return true;
  }

  bool Object(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out = Json::object();
    auto& members = *out.get_ptr<Json::object_t*>();
    MemberSlots slots;
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    // Room for a typical request's members once there is one (an empty
    // object holds none): growing one by one costs an allocation and a move
    // per doubling.
    members.reserve(kObjectRoom);
    while (true) {
      std::string_view key;
      if (p_ == end_ || *p_ != '"' || !String(key)) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipSpace();
      Json* slot = slots.Slot(members, key);
      if (slot == nullptr || !Value(*slot, depth)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  bool Array(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out = Json::array();
    auto& items = *out.get_ptr<Json::array_t*>();
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      if (!Value(items.emplace_back(), depth)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  // Integers as the library types them: non-negative ones unsigned, negative
  // ones signed; ones that fit neither (the library reads them as floats)
  // are left to it. Fractions and exponents are read correctly rounded, as
  // the library's strtod reads them; out-of-range ones are left to it.
  bool Number(Json& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
    } else {
      for (; p_ != end_ && IsDigit(*p_); ++p_) {
        overflow |= __builtin_mul_overflow(magnitude, 10u, &magnitude);
        overflow |= __builtin_add_overflow(magnitude, static_cast<unsigned>(*p_ - '0'), &magnitude);
      }
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return Float(start, out);
    if (overflow) return false;
    if (!negative) {
      out = magnitude;
      return true;
    }
    constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (magnitude > kMinMagnitude) return false;
    out = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return true;
  }

  bool Float(const char* start, Json& out) {
    if (*p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(start, p_, value);
    if (ec != std::errc() || ptr != p_ || !std::isfinite(value)) return false;
    out = value;
    return true;
  }

  // p_ is at the opening quote. s views the input when the string holds no
  // escapes, else scratch_ (valid until the next call).
  bool String(std::string_view& s) {
    const char* begin = ++p_;
    while (true) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        s = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
        ++p_;
        return true;
      }
      if (c == '\\') break;
      if (!Plain(c)) return false;
    }
    scratch_.assign(begin, p_);
    while (true) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        s = scratch_;
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!Escape()) return false;
        continue;
      }
      const char* from = p_;
      if (!Plain(c)) return false;
      scratch_.append(from, p_);
    }
  }

  // Steps over one unescaped character of a string: control bytes and
  // invalid UTF-8 are refused.
  bool Plain(unsigned char c) {
    if (c < 0x20) return false;
    if (c < 0x80) {
      ++p_;
      return true;
    }
    const std::size_t n = tools::Utf8SeqLen(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
    p_ += n;
    return n != 0;
  }

  // p_ is at the backslash; appends the decoded character to scratch_.
  bool Escape() {
    ++p_;
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
        scratch_.push_back('"');
        return true;
      case '\\':
        scratch_.push_back('\\');
        return true;
      case '/':
        scratch_.push_back('/');
        return true;
      case 'b':
        scratch_.push_back('\b');
        return true;
      case 'f':
        scratch_.push_back('\f');
        return true;
      case 'n':
        scratch_.push_back('\n');
        return true;
      case 'r':
        scratch_.push_back('\r');
        return true;
      case 't':
        scratch_.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    long code = Hex4();
    if (code < 0) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate first
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const long low = Hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(static_cast<std::uint32_t>(code));
    return true;
  }

  // The four hex digits after \u, or -1.
  long Hex4() {
    if (end_ - p_ < 4) return -1;
    long code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(p_[i]);
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    p_ += 4;
    return code;
  }

  void AppendUtf8(std::uint32_t code) {
    if (code < 0x80) {
      scratch_.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      scratch_.push_back(static_cast<char>(0xC0 | (code >> 6)));
      scratch_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      scratch_.push_back(static_cast<char>(0xE0 | (code >> 12)));
      scratch_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      scratch_.push_back(static_cast<char>(0xF0 | (code >> 18)));
      scratch_.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
};

// Builds the document from the library's parser events, as the library's
// own builder does, but refuses nesting past kMaxDepth and objects past
// kMaxMembers at the event that crosses the limit (the parser itself keeps
// its nesting on the heap). Its name lookups are hashed as the fast
// reader's are, where the library's ordered map scans every member.
class Builder {
 public:
  explicit Builder(Json& root) : root_(root) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(Json::number_integer_t v) { return Put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return Put(v); }
  bool string(Json::string_t& v) { return Put(std::move(v)); }
  bool binary(Json::binary_t& v) { return Put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(Json::string_t& name) {
    Level& level = open_.back();
    slot_ = level.slots.Slot(*level.value->get_ptr<Json::object_t*>(), name);
    if (slot_ != nullptr) return true;
    error_ = fmt::format("json: object with more than {} members", kMaxMembers);
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& Error() const { return error_; }

 private:
  struct Level {
    Json* value;
    MemberSlots slots;
  };

  Json& root_;
  std::vector<Level> open_;
  Json* slot_ = nullptr;  // the member the next value goes to
  std::size_t values_ = 0;
  std::string error_;

  // Where the next value goes: the root, the end of the open array or the
  // member named last.
  Json* Place() {
    if (open_.empty()) return &root_;
    Json* container = open_.back().value;
    if (container->is_array()) return &container->get_ptr<Json::array_t*>()->emplace_back();
    return slot_;
  }

  bool Counted() {
    if (++values_ <= kMaxValues) return true;
    error_ = TooManyValuesText();
    return false;
  }

  bool Put(Json&& v) {
    if (!Counted()) return false;
    *Place() = std::move(v);
    return true;
  }

  bool Open(Json&& empty) {
    if (!Counted()) return false;
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error_ = fmt::format("json: nesting deeper than {} levels", kMaxDepth);
      return false;
    }
    Json* at = Place();
    *at = std::move(empty);
    open_.push_back({at, {}});
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }
};

}  // namespace

std::string TooManyValuesText() { return fmt::format("json: document with more than {} values", kMaxValues); }

bool ReadChecked(std::string_view text, Json& out, std::string& error) {
  try {
    Builder builder(out);
    if (Json::sax_parse(text.begin(), text.end(), &builder)) return true;
    error = builder.Error();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

bool ReadFast(std::string_view text, Json& out, bool* too_many_values) {
  Reader reader(text);
  bool ok = false;
  try {
    ok = reader.Document(out);
  } catch (const std::exception&) {
    // the library's parser reports it
  }
  if (too_many_values != nullptr) *too_many_values = reader.TooManyValues();
  return ok;
}

}  // namespace framework::json::detail
