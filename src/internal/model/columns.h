#pragma once
// Column metadata of the persisted records, for building SQL from them.
#include <array>
#include <cstddef>
#include <string_view>

namespace internal::model {

// One table column in the record's declaration order; `json` is the record's
// JSON key, empty when the column has none.
struct Column {
  std::string_view name;
  std::string_view json;
};

namespace detail {
// The key and the soft-delete mark are the database's to set, never an
// INSERT's or UPDATE's.
constexpr bool Written(const Column& c) { return c.name != "id" && c.name != "deleted_at"; }

enum class ListOf { kAll, kWritten, kWrittenPlaceholders };

constexpr bool Listed(const Column& c, ListOf what) { return what == ListOf::kAll || Written(c); }
constexpr std::string_view Item(const Column& c, ListOf what) {
  return what == ListOf::kWrittenPlaceholders ? std::string_view("?") : c.name;
}

// The listed items of T::kColumns joined by ", ", built at compile time.
template <typename T, ListOf What>
constexpr std::size_t ListSize() {
  std::size_t n = 0;
  for (const Column& c : T::kColumns)
    if (Listed(c, What)) n += Item(c, What).size() + 2;
  return n == 0 ? 0 : n - 2;
}
template <typename T, ListOf What>
inline constexpr auto kListText = [] {
  std::array<char, ListSize<T, What>()> out{};
  std::size_t i = 0;
  for (const Column& c : T::kColumns) {
    if (!Listed(c, What)) continue;
    if (i != 0) {
      out[i++] = ',';
      out[i++] = ' ';
    }
    for (char ch : Item(c, What)) out[i++] = ch;
  }
  return out;
}();
template <typename T, ListOf What>
inline constexpr std::string_view kList{kListText<T, What>.data(), kListText<T, What>.size()};
}  // namespace detail

// Every column of record T, in order, as a select list: "id, name, ...".
template <typename T>
inline constexpr std::string_view kColumnList = detail::kList<T, detail::ListOf::kAll>;
// The columns an INSERT of T writes: all but "id" and "deleted_at".
template <typename T>
inline constexpr std::string_view kWrittenColumnList = detail::kList<T, detail::ListOf::kWritten>;
// One "?" per written column: "?, ?, ...".
template <typename T>
inline constexpr std::string_view kWrittenPlaceholders = detail::kList<T, detail::ListOf::kWrittenPlaceholders>;

}  // namespace internal::model
