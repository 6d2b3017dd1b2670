#pragma once
// Everything that differs between the two SQL engines, in one place, so the
// data-access code writes one statement text for both: identifier quoting,
// the upsert clause, placeholders, IN-list expansion and the time codec.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/value.h"

namespace tools::db {

enum class EngineType { MySql, Postgres };

// "mysql" or "postgres".
std::string_view EngineTypeName(EngineType type);

class Dialect {
 public:
  explicit Dialect(EngineType type) : type_(type) {}
  EngineType Type() const { return type_; }

  // `name` or "name", the quote character doubled inside.
  std::string Quote(std::string_view identifier) const;

  // The clause appended to "INSERT INTO t (...) VALUES (...)" that turns it
  // into an insert-or-update on the unique key `conflict` (PostgreSQL needs
  // the key's columns; MySQL takes whichever unique key collides). Each
  // column of `update` takes the value of the row being inserted. On MySQL
  // the clause also makes the new-id retrieval answer the existing row's id.
  std::string Upsert(const std::vector<std::string>& conflict, const std::vector<std::string>& update) const;

  // Statement text for the driver: each "?" outside quotes and comments
  // becomes ":pN" (the driver turns these into $N or bound literals); a
  // list value expands into one placeholder per item. `flat` receives the
  // values in placeholder order. Comments holding a quote are dropped.
  framework::errors::Result<std::string> Expand(std::string_view sql, const std::vector<Value>& args,
                                                std::vector<Value>& flat) const;

  // Times as text: MySQL in the process's local zone without offset
  // ("2026-01-02 03:04:05.678"), PostgreSQL with an explicit offset.
  std::string EncodeTime(Time t) const;
  // Reads both forms ("+08", "+08:00", "Z" or no offset = local time);
  // fractions optional; a bare date is midnight local time.
  static std::optional<Time> DecodeTime(std::string_view text);

 private:
  EngineType type_;
};

// What a statement of the data-access code writes differently on each
// engine beyond the dialect's own rules (an expression, a whole statement):
// both texts side by side in one named constant, the engine's one picked
// where the statement is built.
//
//   constexpr PerEngine<std::string_view> kDayOf = {.mysql = "DATE(?)", .postgres = "..."};
//   std::string_view day_of = kDayOf.For(db.dialect());
template <typename T>
struct PerEngine {
  T mysql;
  T postgres;
  const T& For(const Dialect& dialect) const { return dialect.Type() == EngineType::MySql ? mysql : postgres; }
};

}  // namespace tools::db
