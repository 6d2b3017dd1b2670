#pragma once
// Helpers of the records' JSON forms; included by the records' .cpp files only.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "framework/utils/json/fields.h"
#include "framework/utils/json/json.h"
#include "internal/model/times.h"

namespace internal::model::detail {

using framework::json::Json;

inline void PutTime(Json& j, std::string_view key, const Time& t) { j[std::string(key)] = TimeText(t); }
inline void PutTime(Json& j, std::string_view key, const std::optional<Time>& t) {
  if (t)
    j[std::string(key)] = TimeText(*t);
  else
    j[std::string(key)] = nullptr;
}

// Missing or null leaves the field as it was; bad text is a decode error.
inline void GetTime(const Json& j, std::string_view key, Time& out) {
  const Json* v = framework::json::Find(j, key);
  if (v == nullptr || v->is_null()) return;
  std::string text;
  framework::json::Assign(*v, text, key);
  auto t = ParseTimeText(text);
  if (!t) throw framework::json::DecodeError(t.error().Text());
  out = *t;
}
inline void GetTime(const Json& j, std::string_view key, std::optional<Time>& out) {
  const Json* v = framework::json::Find(j, key);
  if (v == nullptr || v->is_null()) return;
  Time t{};
  GetTime(j, key, t);
  out = t;
}

// Field rule: a time as TimeText, an unset optional time as null (in log
// text "<nil>").
struct AsTimeText {
  static void Text(std::string& out, const Time& t) { out += TimeText(t); }
  static void Text(std::string& out, const std::optional<Time>& t) { out += t ? TimeText(*t) : "<nil>"; }
  static constexpr bool kAlwaysWritten = true;
  template <typename M>
  static Json Schema() {
    if constexpr (std::same_as<M, Time>) {
      return Json{{"type", "string"}};
    } else {
      return framework::json::schema::Nullable(Json{{"type", "string"}});
    }
  }
  template <typename M>
  static void Put(Json& j, const char* key, const M& t) {
    PutTime(j, key, t);
  }
  template <typename M>
  static void Take(const Json& j, const char* key, M& t) {
    GetTime(j, key, t);
  }
};

}  // namespace internal::model::detail
