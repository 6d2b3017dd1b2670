#pragma once
// One result row: every column as the server's text with a null indicator,
// read back into simple types by the caller. Accessors answer the type's
// zero value for NULL, a missing column or text that does not convert.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/db/value.h"

namespace tools::db {

class Row {
 public:
  using Columns = std::shared_ptr<const std::vector<std::string>>;
  Row(Columns columns, std::vector<std::optional<std::string>> cells)
      : columns_(std::move(columns)), cells_(std::move(cells)) {}

  size_t Size() const { return cells_.size(); }
  const std::vector<std::string>& ColumnNames() const { return *columns_; }
  // Position of a column by name (exact match), or -1.
  int Index(std::string_view name) const;

  bool IsNull(int i) const { return !Cell(i).has_value(); }
  const std::optional<std::string>& Cell(int i) const;
  std::string Text(int i) const;
  std::int64_t Int(int i) const;
  std::uint64_t Uint(int i) const;
  double Double(int i) const;
  bool Bool(int i) const;  // 1/0 (MySQL) or t/f (PostgreSQL)
  std::optional<Time> OptTime(int i) const;
  Time TimeAt(int i) const { return OptTime(i).value_or(Time{}); }
  std::optional<std::string> OptText(int i) const { return Cell(i); }
  // The text of column i moved out of the row, which keeps an empty text
  // there; empty for NULL or a missing column. For a reader that is done
  // with the row and would otherwise copy each text.
  std::string TakeText(int i);

  // The same by column name.
  bool IsNull(std::string_view name) const { return IsNull(At(name)); }
  std::string Text(std::string_view name) const { return Text(At(name)); }
  std::int64_t Int(std::string_view name) const { return Int(At(name)); }
  std::uint64_t Uint(std::string_view name) const { return Uint(At(name)); }
  double Double(std::string_view name) const { return Double(At(name)); }
  bool Bool(std::string_view name) const { return Bool(At(name)); }
  std::optional<Time> OptTime(std::string_view name) const { return OptTime(At(name)); }
  Time TimeAt(std::string_view name) const { return TimeAt(At(name)); }
  std::optional<std::string> OptText(std::string_view name) const { return Cell(At(name)); }

  // Overloads for literals, which would otherwise be ambiguous.
  bool IsNull(const char* n) const { return IsNull(std::string_view(n)); }
  std::string Text(const char* n) const { return Text(std::string_view(n)); }
  std::int64_t Int(const char* n) const { return Int(std::string_view(n)); }
  std::uint64_t Uint(const char* n) const { return Uint(std::string_view(n)); }
  double Double(const char* n) const { return Double(std::string_view(n)); }
  bool Bool(const char* n) const { return Bool(std::string_view(n)); }
  std::optional<Time> OptTime(const char* n) const { return OptTime(std::string_view(n)); }
  Time TimeAt(const char* n) const { return TimeAt(std::string_view(n)); }
  std::optional<std::string> OptText(const char* n) const { return OptText(std::string_view(n)); }

 private:
  int At(std::string_view name) const;
  Columns columns_;
  std::vector<std::optional<std::string>> cells_;
};

// What one statement produced.
struct QueryResult {
  std::vector<Row> rows;
  std::int64_t affected = 0;   // rows inserted, deleted or matched by an UPDATE
  std::int64_t insert_id = 0;  // MySQL: the auto-increment id of the insert
};

}  // namespace tools::db
