#pragma once
// One connection to the SQL server on the engine's native client library
// (libmariadb or libpq): statements with bound values (prepared once per
// connection on PostgreSQL), multi-statement scripts, ping. Not
// thread-safe: the pool hands a connection to one thread at a time.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/dialect.h"
#include "tools/db/row.h"
#include "tools/db/value.h"

struct pg_result;

namespace tools::db {

// Identities of errors that callers test with Error::Is.
inline constexpr std::string_view kDuplicateKey = "db: duplicate key";
inline constexpr std::string_view kConnectionLost = "db: connection lost";
// The server aborted the transaction to end a deadlock or a serialization
// conflict (MySQL 1213, PostgreSQL 40P01 and 40001): nothing of it stays,
// and running it again from the start is safe.
inline constexpr std::string_view kTransactionConflict = "db: deadlock or serialization failure";

class Connection {
 public:
  // `statement_timeout` above zero bounds each PostgreSQL statement on the
  // client side too (MySQL's limits are in its connect string); a statement
  // cut by it breaks the connection.
  static framework::errors::Result<std::unique_ptr<Connection>> Open(
      EngineType type, const std::string& connect_string,
      std::chrono::milliseconds statement_timeout = std::chrono::milliseconds::zero());
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  EngineType Type() const { return dialect_.Type(); }
  const Dialect& dialect() const { return dialect_; }

  // One statement in driver form (":pN" placeholders, see Dialect::Expand)
  // with its values in placeholder order.
  framework::errors::Result<QueryResult> Run(const std::string& sql, const std::vector<Value>& flat);
  // Several statements in one text (migration files), every result drained.
  framework::errors::Status ExecScript(const std::string& text);
  framework::errors::Status Ping();
  // True once the server was lost; such a connection is never reused.
  bool Broken() const { return broken_; }
  // The server's id for this session (MySQL connection id, PostgreSQL
  // backend pid); used to end a session from outside in tests.
  long long ServerSessionId() const;

 private:
  struct Impl;
  Connection(EngineType type, std::unique_ptr<Impl> impl);
  framework::errors::Error Classify(std::string message, long long native_code, const std::string& sqlstate);
  framework::errors::Result<QueryResult> RunPostgres(const std::string& sql, const std::vector<Value>& flat);
  // The error of a failed PostgreSQL call; `res` may be null.
  framework::errors::Error PgFailure(const pg_result* res);
  framework::errors::Error TimedOut(const framework::errors::Error& cause);

  Dialect dialect_;
  std::unique_ptr<Impl> impl_;
  bool broken_ = false;
  std::chrono::milliseconds statement_timeout_{0};
};

}  // namespace tools::db
