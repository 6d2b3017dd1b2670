#pragma once
// One key list per JSON record. A record's .cpp file lists its keys once, in
// wire order, and both its encoder and its decoder walk that list:
//
//   FIELDS(Login) {
//     f("userName", v.user_name);
//     f("token", v.token, json::OmitEmpty{});
//   }
//   JSON_BOTH(Login)
//
// The optional third argument says how the member is written and read; a
// rule is a type with static Put(Json&, key, member) and Take(const Json&,
// key, member). Keys are read as Get() reads them (exact name, then without
// regard to case). Include this header in .cpp files only.
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/utils/json/json.h"
#include "framework/utils/json/schema.h"

namespace framework::json {

// Written always, read with Get(). A rule tells the API document how it
// writes a member: kAlwaysWritten, and either kSchemaOfMember (as the
// member's own type) or Schema<M>() (see schema.h).
struct Plain {
  static constexpr bool kAlwaysWritten = true;
  static constexpr bool kSchemaOfMember = true;
  template <typename M>
  static void Put(Json& j, const char* key, const M& member) {
    j[key] = member;
  }
  template <typename M>
  static void Take(const Json& j, const char* key, M& member) {
    Get(j, key, member);
  }
};

// Left out when the member is zero, false or empty.
struct OmitEmpty : Plain {
  static constexpr bool kAlwaysWritten = false;
  template <typename M>
  static void Put(Json& j, const char* key, const M& member) {
    if constexpr (requires { member.empty(); }) {
      if (member.empty()) return;
    } else {
      if (member == M{}) return;
    }
    j[key] = member;
  }
};

// A list written as null when it is empty.
struct NullIfEmpty : Plain {
  template <typename M>
  static Json Schema() {
    return schema::Nullable(schema::Of<M>());
  }
  template <typename M>
  static void Put(Json& j, const char* key, const M& member) {
    if (member.empty()) {
      j[key] = nullptr;
    } else {
      j[key] = member;
    }
  }
};

// An optional written as its value, or as an empty value of its type (an
// empty list or object) when unset.
struct ValueOrEmpty : Plain {
  template <typename M>
  static Json Schema() {
    return schema::Of<typename M::value_type>();
  }
  template <typename M>
  static void Put(Json& j, const char* key, const M& member) {
    if (member) {
      j[key] = *member;
    } else {
      j[key] = typename M::value_type{};
    }
  }
};

// An optional left out when unset.
struct OmitUnset : Plain {
  static constexpr bool kAlwaysWritten = false;
  template <typename M>
  static Json Schema() {
    return schema::Of<typename M::value_type>();
  }
  template <typename M>
  static void Put(Json& j, const char* key, const M& member) {
    if (member) j[key] = *member;
  }
};

namespace fields {

// The visitors the encoder and the decoder hand to a record's Fields().
struct Writer {
  Json& j;
  template <typename M, typename Rule = Plain>
  void operator()(const char* key, const M& member, Rule = {}) const {
    Rule::Put(j, key, member);
  }
};

struct Reader {
  const Json& j;
  template <typename M, typename Rule = Plain>
  void operator()(const char* key, M& member, Rule = {}) const {
    Rule::Take(j, key, member);
  }
};

}  // namespace fields
}  // namespace framework::json

// Declares the key list of record T: a body of f(key, member[, rule]) calls.
#define FIELDS(T)                                    \
  template <typename R, typename F>                  \
    requires std::same_as<std::remove_const_t<R>, T> \
  void Fields(R& v, F&& f)

// Registers the schema of record T built from its key list (schema.h).
#define JSON_FIELDS_CAT2(a, b) a##b
#define JSON_FIELDS_CAT(a, b) JSON_FIELDS_CAT2(a, b)
#define JSON_SCHEMA(T)                                                                       \
  [[maybe_unused]] static const bool JSON_FIELDS_CAT(json_schema_registered_, __COUNTER__) = \
      ::framework::json::schema::Register(typeid(T), &::framework::json::schema::FromFields<T>);

// The encoder of record T from its key list: an object of the listed keys.
#define JSON_TO(T)                                       \
  void to_json(::framework::json::Json& j, const T& v) { \
    j = ::framework::json::Json::object();               \
    Fields(v, ::framework::json::fields::Writer{j});     \
  }                                                      \
  JSON_SCHEMA(T)

// The decoder of record T from its key list.
// NOLINTBEGIN(bugprone-macro-parentheses): T names a type
#define JSON_FROM(T)                                                                                          \
  void from_json(const ::framework::json::Json& j, T& v) { Fields(v, ::framework::json::fields::Reader{j}); } \
  JSON_SCHEMA(T)
// NOLINTEND(bugprone-macro-parentheses)

#define JSON_BOTH(T) \
  JSON_TO(T)         \
  JSON_FROM(T)
