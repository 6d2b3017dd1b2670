#pragma once
// JSON Schema fragments of the records, derived from their key lists so
// that the API document cannot drift from what the code reads and writes.
// JSON_TO and JSON_FROM register each record's builder by the record's
// type; a builder runs only when a document is generated (never in the
// server's requests).
//
//   Json s = schema::Of<std::vector<Course>>();  // {"type":"array","items":{"$ref":...}}
//   Json c = schema::Record("internal.model.Course");  // the record itself
//
// Derived: names, nesting, arrays, optionals, the JSON type of each scalar
// member, and which keys are always written ("required"). A member written
// by a rule of its own is typed by the rule's Schema() when it has one, else
// left as any value.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "framework/utils/json/json.h"

namespace framework::json {
struct Plain;
}

namespace framework::json::schema {

// Where a record's schema is found in a document.
inline constexpr std::string_view kRefPrefix = "#/components/schemas/";

// A record's name in documents: its C++ name, "::" as ".", anonymous
// namespaces left out.
std::string RecordName(const std::type_index& type);

using Builder = Json (*)();
// Called by JSON_TO and JSON_FROM; a record registered twice keeps its
// first builder.
bool Register(const std::type_index& type, Builder build);
// The schema of the registered record of that name; none when the record
// has no key list (its JSON is written by hand).
std::optional<Json> Record(std::string_view name);

namespace detail {
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};
}  // namespace detail

// Any JSON value.
inline Json Any() { return Json::object(); }

// A schema that also admits null.
Json Nullable(Json s);

// The schema of a member of type T.
template <typename T>
Json Of() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::same_as<U, bool>) {
    return Json{{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<U>) {
    return Json{{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<U>) {
    return Json{{"type", "number"}};
  } else if constexpr (std::same_as<U, std::string> || std::same_as<U, std::string_view>) {
    return Json{{"type", "string"}};
  } else if constexpr (detail::IsVector<U>::value) {
    return Json{{"type", "array"}, {"items", Of<typename U::value_type>()}};
  } else if constexpr (detail::IsOptional<U>::value) {
    return Nullable(Of<typename U::value_type>());
  } else if constexpr (detail::IsMap<U>::value) {
    return Json{{"type", "object"}, {"additionalProperties", Of<typename U::mapped_type>()}};
  } else if constexpr (std::is_class_v<U> && !std::same_as<U, Json>) {
    return Json{{"$ref", std::string(kRefPrefix) + RecordName(typeid(U))}};
  } else {
    return Any();  // free JSON, or a type no rule describes
  }
}

// The visitor a record's key list is walked with: one property per key,
// and the keys a rule always writes listed as required.
struct Collector {
  Json& properties;
  Json& required;
  template <typename M, typename Rule = Plain>
  void operator()(const char* key, const M& /*member*/, Rule /*rule*/ = {}) const {
    properties[key] = Member<M, Rule>();
    if (Always<M, Rule>()) required.push_back(key);
  }

 private:
  template <typename M, typename Rule>
  static Json Member() {
    if constexpr (requires { Rule::template Schema<M>(); }) {
      return Rule::template Schema<M>();
    } else if constexpr (requires { Rule::kSchemaOfMember; }) {
      return Of<M>();
    } else {
      return Any();
    }
  }
  template <typename M, typename Rule>
  static constexpr bool Always() {
    if constexpr (requires { Rule::kAlwaysWritten; }) {
      return Rule::kAlwaysWritten;
    } else {
      return false;
    }
  }
};

// The schema of record T from its key list (Fields must be visible).
template <typename T>
Json FromFields() {
  Json s = Json::object();
  s["type"] = "object";
  Json properties = Json::object();
  Json required = Json::array();
  const T v{};
  Fields(v, Collector{properties, required});
  s["properties"] = std::move(properties);
  if (!required.empty()) s["required"] = std::move(required);
  return s;
}

}  // namespace framework::json::schema
