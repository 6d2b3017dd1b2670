/*
 * Opens a configured database and looks after its migrations and daily dump. NewEngine picks the
 * backend and its connect string, then makes sure the server answers before it migrates and, last,
 * schedules the dump. A failed connection or migration means no engine is returned. Statements use
 * the pool inherited from Db, while migrations run on a connection of their own.
 */
#include "tools/db/engine.h"

#include "framework/utils/log/log.h"
#include "tools/db/backup.h"
#include "tools/db/migrate.h"

namespace tools::db {

namespace log = framework::log;
using framework::errors::Error;
using framework::errors::Errorf;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {
// Overrides whatever statement time-out the caller put in options.db, so the client-side bound and
// the connect string come from the same setting.
DbOptions WithStatementTimeout(DbOptions options, const DatabaseConfig& cfg) {
  options.statement_timeout = std::chrono::seconds(cfg.statement_timeout);
  return options;
}
}  // namespace

// The Db base is built before the members, so it reads `cfg` while it is still whole; only then is
// `cfg` moved into cfg_. A null clock in the options means the default one.
Engine::Engine(DatabaseConfig cfg, std::string type, EngineType engine_type, std::string connect_string,
               const EngineOptions& options)
    : Db(engine_type, std::move(connect_string), WithStatementTimeout(options.db, cfg),
         std::make_shared<SqlLog>(cfg.show_sql, options.sql_log_sink)),
      cfg_(std::move(cfg)),
      type_(std::move(type)),
      clock_(options.clock ? options.clock : tools::scheduler::DefaultClock()) {}

Engine::~Engine() {
  // Must happen here, while the members used by RunDump still exist. The pointer is null if no
  // daily dump was started.
  if (scheduler_) scheduler_->Stop();
}

Status Engine::Close() {
  // Closes the pool only; the dump schedule is stopped by the destructor.
  Db::Close();
  return {};
}

Result<std::string> Engine::LatestBackupPath() const { return LatestBackupName(cfg_.backup_path); }

// Logs a failure itself as well as returning it, because the daily job drops the result. The file
// name comes from clock_, so a clock given in the options decides it.
Status Engine::RunDump() {
  std::string name = DumpFileName(clock_->Now());
  std::string path = (std::filesystem::path(cfg_.backup_path) / name).string();
  auto st = WriteDump(BuildDumpCommand(dialect().Type(), cfg_), cfg_.backup_path, name);
  if (!st) {
    log::Errorf("backup database error: {}", st.error());
    return st;
  }
  log::Infof("backup database success to {}", path);
  return {};
}

Status Engine::StartDailyDump() {
  // Done before the scheduler exists, so no scheduled dump can be writing its file meanwhile.
  RemoveStaleDumpFiles(cfg_.backup_path);
  scheduler_ = std::make_unique<tools::scheduler::Scheduler>(clock_);
  // The engine stops and joins its scheduler before it goes, so the job's
  // pointer to it never dangles.
  return scheduler_->Add("@daily", [this] { (void)RunDump(); });
}

Status Engine::Migrate() {
  // Read before connecting, so unreadable migration files fail without touching the server.
  auto files = ReadMigrations(cfg_.migration_path);
  if (!files) return Fail(Error::WithPrefix("migration error: ", files.error()));
  // Without statement time-outs: a migration may rewrite a large table.
  DatabaseConfig unlimited = cfg_;
  // Changed on a copy, so cfg_ keeps its limit. Open is also called without its third argument,
  // whose default of zero means no client-side bound either.
  unlimited.statement_timeout = 0;
  auto conn =
      Connection::Open(dialect().Type(), dialect().Type() == EngineType::MySql ? MySqlConnectString(unlimited)
                                                                               : PostgresConnectString(unlimited));
  if (!conn) return Fail(Error::WithPrefix("migration error: ", conn.error()));
  // The migrator takes over both the connection and the file list; neither may be used here
  // afterwards.
  Migrator m(std::move(*conn), cfg_.database, std::move(*files));
  auto st = m.Up();
  if (st) return {};
  // A schema already up to date is the normal case on a restart, so it is logged and counts as
  // success.
  if (st.error().Is(kNoChange)) {
    log::Warnf("migrate file path:{} migrate up error: {}", cfg_.migration_path, st.error());
    return {};
  }
  return Fail(Error::WithPrefix("migration up error: ", st.error()));
}

Result<std::shared_ptr<Engine>> NewEngine(const DatabaseConfig& cfg, const EngineOptions& options) {
  // With no key to fall back on, an empty type means "mysql".
  std::string type = ResolveEngineTypeName(cfg, "");
  EngineType engine_type;
  std::string connect;
  // The comparison is exact, so "MySQL" or "postgresql" ends in the unsupported-type error.
  if (type == "mysql") {
    engine_type = EngineType::MySql;
    connect = MySqlConnectString(cfg);
  } else if (type == "postgres") {
    engine_type = EngineType::Postgres;
    connect = PostgresConnectString(cfg);
  } else {
    return Fail(Errorf("unsupported engine type: {}", type));
  }
  auto engine = std::make_shared<Engine>(cfg, type, engine_type, std::move(connect), options);
  {
    // The first connection is the open; the ping follows on it.
    auto lease = engine->Lease();
    // The lease ends with this block, before Ping acquires its own; held any longer, a pool of one
    // connection would have Ping waiting for its own caller.
    if (!lease) return Fail(Error::WithPrefix("open " + type + " error: ", lease.error()));
  }
  if (auto st = engine->Ping(); !st) return Fail(Error::WithPrefix("ping database error: ", st.error()));
  if (cfg.auto_migrate) {
    if (auto st = engine->Migrate(); !st) return Fail(Error::WithPrefix("migrate database error: ", st.error()));
  }
  if (!cfg.backup_path.empty()) {
    // The dump is a side job: a schedule that cannot start is logged and the
    // engine still opens.
    if (auto st = engine->StartDailyDump(); !st) log::Errorf("backup schedule error: {}", st.error());
  }
  return engine;
}

}  // namespace tools::db
