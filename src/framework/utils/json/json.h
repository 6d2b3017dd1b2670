#pragma once
// JSON conventions shared by the whole program.
//
// Encoding: nlohmann's ordered_json keeps members in the order they are set,
// so records write their keys in declaration order. Dump() never throws:
// invalid UTF-8 becomes U+FFFD, and "<", ">", "&", U+2028 and U+2029 are
// escaped as \u003c... like the peers' own encoders do.
//
// Decoding: Get() looks a member up by exact name first, then without regard
// to case; missing members and nulls leave the field as it was; a member of
// the wrong type, a non-integral number for an integer or an out-of-range
// integer is a DecodeError. Decode<T>() turns such errors (and syntax
// errors) into an Error whose text is the decoder's.
//
// Limits: Parse refuses documents nested deeper than kMaxDepth, objects
// with more than kMaxMembers members and documents of more than kMaxValues
// values, at the value that crosses the limit (a text of kMaxValues commas
// or more outside strings before reading it), so no document from outside
// can exhaust the stack of the writer, the maskers or a copy, and what a
// document costs in memory stays proportional to its text with a small
// constant (a few hundred bytes a value at most). Parse errors never quote
// the text they stopped at (it may hold a secret).
//
// This header pulls in nlohmann/json: include it only in .cpp files and in
// record headers that need it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace framework::json {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused by Parse.
inline constexpr int kMaxDepth = 128;
// An object with more members than this is refused by Parse.
inline constexpr std::size_t kMaxMembers = 10000;
// A document of more values than this (every number, string, literal,
// array and object counts, the outermost one included) is refused by Parse.
// Far above what any peer or the front end sends; an array of a million
// empty objects would otherwise cost some 250 MiB.
inline constexpr std::size_t kMaxValues = 100000;

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Serialises; html_escape as the peers' encoders do by default.
std::string Dump(const Json& j, bool html_escape = true);
// Appends the text Dump(j, html_escape) gives to out.
void DumpTo(std::string& out, const Json& j, bool html_escape = true);
// Parses text; a syntax error is an Error with the parser's text. Invalid
// UTF-8 inside the text is read as U+FFFD rather than refused.
errors::Result<Json> Parse(std::string_view text);
// Replaces invalid UTF-8 sequences by U+FFFD.
std::string ValidUtf8(std::string_view s);

// Exact name first, then the first member whose name matches without regard
// to ASCII case. nullptr when absent.
const Json* Find(const Json& obj, std::string_view key);

std::string TypeName(const Json& j);

namespace detail {
[[noreturn]] void Mismatch(const Json& v, std::string_view key, std::string_view want);

// Whether an integral double d converts into T without overflow. 2^digits
// (one past the largest value) is exact as a double, while the largest value
// of a 64-bit type is not and rounds up to it. An integer text one past
// either end of a 64-bit type is read as a double that rounds onto the end
// itself, so at that width the lowest value is refused as a double too.
template <typename T>
constexpr bool FloatFits(double d) {
  // NOLINTNEXTLINE(bugprone-integer-division): halved in the integer type so that the sum cannot overflow
  constexpr double kPastMax = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
  if (!(d < kPastMax)) return false;
  if constexpr (!std::is_signed_v<T>) {
    return d >= 0;
  } else if constexpr (std::numeric_limits<T>::digits >= std::numeric_limits<double>::digits) {
    return d > -kPastMax;
  } else {
    return d >= -kPastMax;
  }
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

// Converts one JSON value into out (null leaves out as it was).
template <typename T>
void Assign(const Json& v, T& out, std::string_view key = {}) {
  if (v.is_null()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) detail::Mismatch(v, key, "bool");
    out = v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number()) detail::Mismatch(v, key, std::is_signed_v<T> ? "int" : "uint");
    if (v.is_number_float()) {
      double d = v.get<double>();
      if (std::trunc(d) != d || !detail::FloatFits<T>(d))
        detail::Mismatch(v, key, std::is_signed_v<T> ? "int" : "uint");
      out = static_cast<T>(d);
    } else if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        detail::Mismatch(v, key, std::is_signed_v<T> ? "int" : "uint");
      out = static_cast<T>(u);
    } else {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          detail::Mismatch(v, key, "int");
      } else {
        if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          detail::Mismatch(v, key, "uint");
      }
      out = static_cast<T>(s);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) detail::Mismatch(v, key, "float64");
    out = v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) detail::Mismatch(v, key, "string");
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, Json>) {
    out = v;
  } else if constexpr (detail::IsOptional<T>::value) {
    typename T::value_type inner{};
    Assign(v, inner, key);
    out = std::move(inner);
  } else if constexpr (detail::IsVector<T>::value) {
    if (!v.is_array()) detail::Mismatch(v, key, "array");
    T result;
    result.reserve(v.size());
    for (const auto& e : v) {
      typename T::value_type item{};
      Assign(e, item, key);
      result.push_back(std::move(item));
    }
    out = std::move(result);
  } else if constexpr (detail::IsStringMap<T>::value) {
    if (!v.is_object()) detail::Mismatch(v, key, "object");
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename T::mapped_type item{};
      Assign(it.value(), item, key);
      out[it.key()] = std::move(item);
    }
  } else {
    // Records: a free function `void from_json(const Json&, T&)` found by ADL.
    if (!v.is_object()) detail::Mismatch(v, key, "object");
    from_json(v, out);
  }
}

// Reads member `key` of obj (matched as Find does) into out.
template <typename T>
void Get(const Json& obj, std::string_view key, T& out) {
  if (!obj.is_object()) return;
  if (const Json* v = Find(obj, key)) Assign(*v, out, key);
}

// Parses text and decodes it into T; T needs from_json (or is a plain type).
template <typename T>
errors::Result<T> Decode(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  T out{};
  try {
    Assign(*parsed, out);
  } catch (const std::exception& e) {
    return errors::Fail(e.what());
  }
  return out;
}

// Decodes an already parsed value into out; out keeps what did decode.
template <typename T>
errors::Status DecodeInto(const Json& j, T& out) {
  try {
    Assign(j, out);
  } catch (const std::exception& e) {
    return errors::Fail(e.what());
  }
  return {};
}

}  // namespace framework::json
