#pragma once
// The pooled SQL database: every statement leases a connection, which is
// checked first when it sat idle; a connection that lost its server is
// replaced. A statement is never sent twice: it is retried only when the
// check found the connection dead before the statement was handed over, or
// when the server aborted it whole to end a deadlock or a serialization
// conflict (see ConflictRetry; a transaction is then run again from BEGIN).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "framework/tools/pool.h"
#include "tools/db/conflict_retry.h"
#include "tools/db/connection.h"
#include "tools/db/executor.h"
#include "tools/db/sql_log.h"

namespace tools::db {

struct DbOptions {
  // The web server's threads plus the ten task workers, with room to spare.
  size_t pool_size = 32;
  // A connection idle this long is pinged before it is used.
  std::chrono::steady_clock::duration check_after_idle = std::chrono::seconds(1);
  std::chrono::steady_clock::duration acquire_wait = std::chrono::seconds(30);
  // Client-side bound of each statement (see Connection::Open); zero: none.
  std::chrono::milliseconds statement_timeout{0};
  // Statements and transactions aborted by a deadlock or a serialization
  // conflict run again this way.
  ConflictRetry conflict_retry;
};

class Db : public Executor {
 public:
  using ConnPool = framework::tools::Pool<Connection>;

  Db(EngineType type, std::string connect_string, DbOptions options, std::shared_ptr<const SqlLog> log);
  ~Db() override;

  const Dialect& dialect() const override { return dialect_; }
  framework::errors::Result<QueryResult> Run(std::string_view sql, const std::vector<Value>& args) override;

  // Runs `fn` inside BEGIN … COMMIT on one connection; an error from `fn`
  // (or from COMMIT) rolls back and is answered. When the server aborted the
  // transaction as a deadlock or serialization victim, the whole of it runs
  // again (a bounded number of times): `fn` may run more than once and must
  // start each run from its inputs, not from what an aborted run left in
  // its variables.
  framework::errors::Status Transaction(const std::function<framework::errors::Status(Executor& tx)>& fn);

  // A checked connection of the pool (also for native work such as scripts).
  framework::errors::Result<ConnPool::Lease> Lease();
  // Opens a connection outside the pool (the migration runner holds its lock
  // on one of its own).
  framework::errors::Result<std::unique_ptr<Connection>> OpenConnection() const;

  framework::errors::Status Ping();
  void Close();
  // How the connection pool is used right now.
  ConnPool::Usage PoolUse() const { return pool_->Use(); }

 private:
  framework::errors::Result<QueryResult> RunOn(Connection& conn, std::string_view sql, const std::vector<Value>& args);
  framework::errors::Result<QueryResult> RunOnce(std::string_view sql, const std::vector<Value>& args);
  framework::errors::Status TransactionOnce(const std::function<framework::errors::Status(Executor& tx)>& fn);

  Dialect dialect_;
  std::string connect_string_;
  DbOptions options_;
  std::shared_ptr<const SqlLog> log_;
  std::shared_ptr<ConnPool> pool_;
};

}  // namespace tools::db
