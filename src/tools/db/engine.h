#pragma once
// The SQL database of the program: opened from its decoded settings,
// pooled, optionally migrated at start, dumped daily when a backup directory
// is set. The engine is the SQL facade itself (see Executor and Db).
//
//   auto engine = tools::db::NewEngine(cfg);   // cfg: the decoded "mysql" section
//   if (!engine) log::Fatalf("{}", engine.error());
//   auto row = (*engine)->QueryRow("SELECT name FROM basics ORDER BY id LIMIT 1");
#include <filesystem>
#include <memory>
#include <string>

#include "tools/db/database_config.h"
#include "tools/db/db.h"
#include "tools/scheduler/scheduler.h"

namespace tools::db {

struct EngineOptions {
  DbOptions db;
  std::shared_ptr<tools::scheduler::Clock> clock;  // dump schedule; nullptr: system clock
  SqlLog::Sink sql_log_sink;                       // nullptr: standard output
};

class Engine : public Db {
 public:
  Engine(DatabaseConfig cfg, std::string type, EngineType engine_type, std::string connect_string,
         const EngineOptions& options);
  ~Engine() override;

  const DatabaseConfig& Config() const { return cfg_; }
  // "mysql" or "postgres".
  const std::string& Type() const { return type_; }

  // Closes the connection pool.
  framework::errors::Status Close();
  // The name (not the path) of the newest dump file; "" when none.
  framework::errors::Result<std::string> LatestBackupPath() const;

  // One run of the daily dump (what the "@daily" job does), logged.
  framework::errors::Status RunDump();
  // Applies the migration files of "migrationPath".
  framework::errors::Status Migrate();
  // Removes stale temporary dump files and schedules the daily dump.
  framework::errors::Status StartDailyDump();

 private:
  DatabaseConfig cfg_;
  std::string type_;
  std::shared_ptr<tools::scheduler::Clock> clock_;
  std::unique_ptr<tools::scheduler::Scheduler> scheduler_;
};

// Opens the engine the decoded settings describe (see the error texts in
// engine.cpp).
framework::errors::Result<std::shared_ptr<Engine>> NewEngine(const DatabaseConfig& cfg,
                                                             const EngineOptions& options = {});

}  // namespace tools::db
