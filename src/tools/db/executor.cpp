/*
 * Builds the typed helpers on the one virtual Run. Each sends its statement once, passes Run's
 * error on unchanged and picks the part of the QueryResult its caller wants. Insert is the only
 * one that asks the dialect, since the two engines report a new id differently.
 */
#include "tools/db/executor.h"

#include <string>

namespace tools::db {

using framework::errors::Result;

Result<std::vector<Row>> Executor::Query(std::string_view sql, const std::vector<Value>& args) {
  auto r = Run(sql, args);
  if (!r) return std::unexpected(r.error());
  return std::move(r->rows);
}

// Run has already collected the rows when the first is taken, so a LIMIT 1 belongs in the caller's
// statement.
Result<std::optional<Row>> Executor::QueryRow(std::string_view sql, const std::vector<Value>& args) {
  auto r = Run(sql, args);
  if (!r) return std::unexpected(r.error());
  if (r->rows.empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(r->rows.front()));
}

Result<std::int64_t> Executor::Exec(std::string_view sql, const std::vector<Value>& args) {
  auto r = Run(sql, args);
  if (!r) return std::unexpected(r.error());
  return r->affected;
}

Result<std::int64_t> Executor::Insert(std::string_view sql, const std::vector<Value>& args,
                                      std::string_view id_column) {
  if (dialect().Type() == EngineType::Postgres) {
    std::string text(sql);
    text += " RETURNING " + dialect().Quote(id_column);
    auto r = Run(text, args);
    if (!r) return std::unexpected(r.error());
    // A statement that returns no row gives id 0, not an error.
    if (r->rows.empty()) return std::int64_t{0};
    return r->rows.front().Int(0);
  }
  auto r = Run(sql, args);
  if (!r) return std::unexpected(r.error());
  return r->insert_id;
}

}  // namespace tools::db
