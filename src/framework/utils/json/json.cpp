#include "framework/utils/json/json.h"

#include "framework/tools/strings.h"
#include "framework/utils/json/fast.h"

namespace framework::json {

void DumpTo(std::string& out, const Json& j, bool html_escape) { detail::WriteFast(out, j, html_escape); }

std::string Dump(const Json& j, bool html_escape) {
  std::string out;
  DumpTo(out, j, html_escape);
  return out;
}

namespace {
// The library's syntax errors end in "; last read: '<text>'", sometimes
// followed by "; expected <token>": the quoted text may be a piece of a
// password, so it goes and the rest stays.
std::string WithoutExcerpt(const std::string& text) {
  constexpr std::string_view kExcerpt = "; last read: '";
  const std::size_t at = text.find(kExcerpt);
  if (at == std::string::npos) return text;
  std::string out = text.substr(0, at);
  if (const std::size_t tail = text.rfind("'; expected "); tail != std::string::npos && tail >= at + kExcerpt.size())
    out.append(text, tail + 1);
  return out;
}

// Whether the text holds at least kMaxValues commas outside strings. In a
// document every such comma is followed by a value, so a document with that
// many holds more values than the limit: refused before any is built, for
// the cost of one pass over (at most) the text. A shorter text cannot hold
// that many commas.
bool SurelyTooManyValues(std::string_view text) {
  if (text.size() < kMaxValues) return false;
  std::size_t commas = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' && ++commas >= kMaxValues) {
      return true;
    }
  }
  return false;
}
}  // namespace

errors::Result<Json> Parse(std::string_view text) {
  if (SurelyTooManyValues(text)) return errors::Fail(detail::TooManyValuesText());
  // Most documents are plain: read them without the library's lexer.
  bool too_many = false;
  if (Json fast; detail::ReadFast(text, fast, &too_many)) return fast;
  if (too_many) return errors::Fail(detail::TooManyValuesText());
  Json out;
  std::string error;
  if (detail::ReadChecked(text, out, error)) return out;
  // Peers may send texts that are not valid UTF-8: read them with U+FFFD in
  // place of the bad bytes instead of refusing the whole document.
  if (error.find("UTF-8") != std::string::npos) {
    try {
      std::string fixed = ValidUtf8(text);
      Json again;
      std::string again_error;
      if (detail::ReadChecked(fixed, again, again_error)) return again;
      // A limit of ours met past the bad bytes is the answer.
      if (again_error.starts_with("json: ")) error = again_error;
    } catch (const std::exception&) {
    }
  }
  return errors::Fail(WithoutExcerpt(error));
}

std::string ValidUtf8(std::string_view s) {
  // Round trip through the serialiser's replacing mode.
  std::string dumped = Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return Json::parse(dumped).get<std::string>();
}

const Json* Find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (tools::EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::string TypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

namespace detail {
void Mismatch(const Json& v, std::string_view key, std::string_view want) {
  std::string text = "json: cannot unmarshal ";
  text.append(TypeName(v));
  if (v.is_number()) text.append(" ").append(v.dump());
  if (key.empty())
    text.append(" into value of type ");
  else
    text.append(" into struct field ").append(key).append(" of type ");
  throw DecodeError(text.append(want));
}
}  // namespace detail

}  // namespace framework::json
