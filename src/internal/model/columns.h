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

enum class ListOf { kAll, kWritten, kWrittenPlaceholders, kWrittenAssignments };

constexpr bool Listed(const Column& c, ListOf what) { return what == ListOf::kAll || Written(c); }
// An item is its head then its tail: "name", "?" or "name = ?".
constexpr std::string_view Head(const Column& c, ListOf what) {
  return what == ListOf::kWrittenPlaceholders ? std::string_view("?") : c.name;
}
constexpr std::string_view Tail(ListOf what) {
  return what == ListOf::kWrittenAssignments ? std::string_view(" = ?") : std::string_view();
}

// The listed items of T::kColumns joined by ", ", built at compile time.
template <typename T, ListOf What>
constexpr std::size_t ListSize() {
  std::size_t n = 0;
  for (const Column& c : T::kColumns)
    if (Listed(c, What)) n += Head(c, What).size() + Tail(What).size() + 2;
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
    for (char ch : Head(c, What)) out[i++] = ch;
    for (char ch : Tail(What)) out[i++] = ch;
  }
  return out;
}();
template <typename T, ListOf What>
inline constexpr std::string_view kList{kListText<T, What>.data(), kListText<T, What>.size()};

// Whole statements of T: their pieces, joined at compile time.
enum class StatementOf { kInsert, kUpdateByID };

template <typename T, StatementOf What>
constexpr std::array<std::string_view, 7> StatementParts() {
  if constexpr (What == StatementOf::kInsert) {
    return {"INSERT INTO ",
            T::kTable,
            " (",
            kList<T, ListOf::kWritten>,
            ") VALUES (",
            kList<T, ListOf::kWrittenPlaceholders>,
            ")"};
  } else {
    return {"UPDATE ",
            T::kTable,
            " SET ",
            kList<T, ListOf::kWrittenAssignments>,
            " WHERE id = ?",
            T::kSoftDelete ? " AND deleted_at IS NULL" : "",
            ""};
  }
}
template <typename T, StatementOf What>
constexpr std::size_t StatementSize() {
  std::size_t n = 0;
  for (std::string_view part : StatementParts<T, What>()) n += part.size();
  return n;
}
template <typename T, StatementOf What>
inline constexpr auto kStatementText = [] {
  std::array<char, StatementSize<T, What>()> out{};
  std::size_t i = 0;
  for (std::string_view part : StatementParts<T, What>())
    for (char ch : part) out[i++] = ch;
  return out;
}();
template <typename T, StatementOf What>
inline constexpr std::string_view kStatement{kStatementText<T, What>.data(), kStatementText<T, What>.size()};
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
// The written columns set from placeholders: "name = ?, ...".
template <typename T>
inline constexpr std::string_view kWrittenAssignments = detail::kList<T, detail::ListOf::kWrittenAssignments>;

// The INSERT of one row of T from the values of the written columns:
// "INSERT INTO <table> (<written columns>) VALUES (?, ...)".
template <typename T>
inline constexpr std::string_view kInsertStatement = detail::kStatement<T, detail::StatementOf::kInsert>;
// The UPDATE of every written column of one row of T, by id: the values of
// the written columns, then the id. On a table with soft delete, a row
// marked deleted is left as it is.
template <typename T>
inline constexpr std::string_view kUpdateByIDStatement = detail::kStatement<T, detail::StatementOf::kUpdateByID>;

}  // namespace internal::model
