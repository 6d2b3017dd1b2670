/*
 * Runs statements and transactions on pooled connections. Run and Transaction wrap a
 * single-attempt version in the conflict retry; each attempt takes its own lease, so a repeat may
 * land on another connection. Within an attempt, RunOn expands the text through the dialect, sends
 * it and logs it. A connection found broken is discarded and not left for the next caller.
 */
#include "tools/db/db.h"

namespace tools::db {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {

// A transaction's statements, all on the one leased connection.
class TxExecutor : public Executor {
 public:
  using RunFn = std::function<Result<QueryResult>(std::string_view, const std::vector<Value>&)>;
  // Keeps a reference to the dialect and, through `run`, to the connection leased in
  // TransactionOnce, so it is valid only while that call lasts; `fn` must not store it.
  TxExecutor(const Dialect& d, RunFn run) : dialect_(d), run_(std::move(run)) {}
  const Dialect& dialect() const override { return dialect_; }
  Result<QueryResult> Run(std::string_view sql, const std::vector<Value>& args) override { return run_(sql, args); }

 private:
  const Dialect& dialect_;
  RunFn run_;
};

}  // namespace

Db::Db(EngineType type, std::string connect_string, DbOptions options, std::shared_ptr<const SqlLog> log)
    : dialect_(type), connect_string_(std::move(connect_string)), options_(options), log_(std::move(log)) {
  // With a disabled log in place of null, RunOn can use log_ without a check.
  if (!log_) log_ = std::make_shared<SqlLog>(false);
  pool_ = ConnPool::Make([this] { return OpenConnection(); }, options_.pool_size, options_.acquire_wait);
}

Db::~Db() { Close(); }

Result<std::unique_ptr<Connection>> Db::OpenConnection() const {
  return Connection::Open(dialect_.Type(), connect_string_, options_.statement_timeout);
}

Result<Db::ConnPool::Lease> Db::Lease() {
  // Each dead idle connection is dropped and the next one tried; a new
  // connection needs no check.
  for (size_t attempt = 0; attempt <= options_.pool_size; ++attempt) {
    // The loop allows pool_size + 1 tries: with 32 connections, all 32 may turn out dead and one
    // try is left for a new one.
    auto lease = pool_->Acquire();
    if (!lease) return std::unexpected(lease.error());
    // An idle time of exactly zero is what marks a connection as newly opened.
    bool fresh = lease->Idle() == std::chrono::steady_clock::duration::zero();
    if (fresh || lease->Idle() < options_.check_after_idle) return lease;
    if ((*lease)->Ping()) return lease;
    lease->Discard();
  }
  return Fail("no live database connection");
}

Result<QueryResult> Db::RunOn(Connection& conn, std::string_view sql, const std::vector<Value>& args) {
  std::vector<Value> flat;
  flat.reserve(args.size());
  auto text = dialect_.Expand(sql, args, flat);
  if (!text) return std::unexpected(text.error());
  const bool logged = log_->Enabled();
  auto start = logged ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  auto r = conn.Run(*text, flat);
  if (logged) {
    // Logs the number of rows returned, or the affected count when there are none: a SELECT of 3
    // rows logs 3, an UPDATE of 5 logs 5, a failure 0.
    std::int64_t rows = r ? (r->rows.empty() ? r->affected : static_cast<std::int64_t>(r->rows.size())) : 0;
    // The log gets the caller's text with its "?" marks, not the expanded text, and none of the
    // values.
    log_->Statement(sql, std::chrono::steady_clock::now() - start, rows, !r.has_value());
  }
  return r;
}

Result<QueryResult> Db::Run(std::string_view sql, const std::vector<Value>& args) {
  // A statement outside a transaction is a transaction of its own: an
  // aborted one left nothing behind and runs again.
  Result<QueryResult> out;
  (void)RunRetryingConflicts(options_.conflict_retry, [&]() -> Status {
    // The retry helper sees only the status; the rows stay in `out`, which each attempt
    // overwrites, so the last attempt's result is answered.
    out = RunOnce(sql, args);
    if (!out) return std::unexpected(out.error());
    return {};
  });
  return out;
}

Result<QueryResult> Db::RunOnce(std::string_view sql, const std::vector<Value>& args) {
  auto lease = Lease();
  if (!lease) return std::unexpected(lease.error());
  auto r = RunOn(**lease, sql, args);
  // Looked at after the statement, since running it may be what reveals the lost server.
  if ((*lease)->Broken()) lease->Discard();
  return r;
}

Status Db::Transaction(const std::function<Status(Executor& tx)>& fn) {
  return RunRetryingConflicts(options_.conflict_retry, [&] { return TransactionOnce(fn); });
}

Status Db::TransactionOnce(const std::function<Status(Executor& tx)>& fn) {
  auto lease = Lease();
  if (!lease) return std::unexpected(lease.error());
  Connection& conn = **lease;
  auto finish = [&](Status st) {
    if (conn.Broken()) lease->Discard();
    return st;
  };
  auto begin = RunOn(conn, dialect_.Type() == EngineType::MySql ? "START TRANSACTION" : "BEGIN", {});
  if (!begin) return finish(std::unexpected(begin.error()));
  TxExecutor tx(dialect_, [&](std::string_view sql, const std::vector<Value>& args) { return RunOn(conn, sql, args); });
  Status st;
  try {
    st = fn(tx);
  } catch (const std::exception& e) {
    // Turned into an error so that the rollback below still runs before the connection goes back.
    st = Fail(std::string("transaction: ") + e.what());
  }
  if (!st) {
    // A broken connection gets no ROLLBACK, as it can carry no further statement. The caller gets
    // the error of `fn` and not the rollback's, which also lets the retry recognize a conflict.
    if (!conn.Broken() && !RunOn(conn, "ROLLBACK", {})) {
      lease->Discard();  // a failed rollback leaves the session in an unknown state
      return st;
    }
    return finish(st);
  }
  // COMMIT can itself fail, for instance on a PostgreSQL serialization conflict; its error is
  // handed on unchanged so the whole transaction can be retried.
  auto commit = RunOn(conn, "COMMIT", {});
  if (!commit) {
    if (!conn.Broken() && !RunOn(conn, "ROLLBACK", {})) {
      lease->Discard();
      return std::unexpected(commit.error());
    }
    return finish(std::unexpected(commit.error()));
  }
  return finish({});
}

// Acquires straight from the pool: Lease would quietly replace a dead idle connection, while here
// the failure is to be reported.
Status Db::Ping() {
  auto lease = pool_->Acquire();
  if (!lease) return std::unexpected(lease.error());
  auto st = (*lease)->Ping();
  if (!st) lease->Discard();
  return st;
}

void Db::Close() {
  if (pool_) pool_->Close();
}

}  // namespace tools::db
