#pragma once
// The statement interface shared by the pooled database and a transaction:
// statement text with "?" placeholders and typed values, one path for both
// engines (the dialect carries every difference).
//
//   auto rows = db.Query("SELECT id, name FROM devices WHERE ip = ? AND type IN (?)",
//                        {ip, Value::In(std::vector<int>{1, 2})});
//   auto id = db.Insert("INSERT INTO records (sn, created_at) VALUES (?, ?)", {sn, now});
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/dialect.h"
#include "tools/db/row.h"
#include "tools/db/value.h"

namespace tools::db {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual const Dialect& dialect() const = 0;
  // One statement; the building block of the helpers below.
  virtual framework::errors::Result<QueryResult> Run(std::string_view sql, const std::vector<Value>& args) = 0;

  framework::errors::Result<std::vector<Row>> Query(std::string_view sql, const std::vector<Value>& args = {});
  // The first row, or nullopt when there is none.
  framework::errors::Result<std::optional<Row>> QueryRow(std::string_view sql, const std::vector<Value>& args = {});
  // Rows affected; an UPDATE counts the rows it matched, changed or not.
  framework::errors::Result<std::int64_t> Exec(std::string_view sql, const std::vector<Value>& args = {});
  // An INSERT (or an insert-or-update built with Dialect::Upsert) answering
  // the row's id: PostgreSQL appends "RETURNING <id_column>", MySQL reads
  // the insert id.
  framework::errors::Result<std::int64_t> Insert(std::string_view sql, const std::vector<Value>& args = {},
                                                 std::string_view id_column = "id");
};

}  // namespace tools::db
