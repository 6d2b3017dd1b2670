#pragma once
// The benchmarks' databases on the shared servers: the settings of a
// database there, and statements run as the administrator (creating and
// dropping a benchmark's own database).
#include <memory>
#include <string>
#include <string_view>

#include "support/services.h"
#include "support/sql_config.h"
#include "tools/db/connection.h"
#include "tools/db/database_config.h"
#include "tools/db/engine.h"

namespace benchdb {

// `type` is "mysql" or "postgres".
inline tools::db::DatabaseConfig Config(const std::string& type, const std::string& db) {
  return testsupport::SqlConfig(type, db);
}

inline bool Admin(const std::string& type, const std::string& sql) {
  auto c = Config(type, "stelvo_test");
  auto t = type == "mysql" ? tools::db::EngineType::MySql : tools::db::EngineType::Postgres;
  auto conn = tools::db::Connection::Open(
      t, type == "mysql" ? tools::db::MySqlConnectString(c) : tools::db::PostgresConnectString(c));
  return conn && (*conn)->Run(sql, {}).has_value();
}

// The engine on `database` (made already), migrated from `migrations` (the
// tree's own for `type` when empty), with `pool_size` connections (the
// engine's default when 0). Null and `error` set when it cannot open.
inline std::shared_ptr<tools::db::Engine> OpenMigrated(const std::string& type, const std::string& database,
                                                       std::string& error, std::size_t pool_size = 0,
                                                       std::string migrations = {}) {
  auto cfg = Config(type, database);
  cfg.ssl_mode = "disable";
  cfg.auto_migrate = true;
  cfg.migration_path = migrations.empty() ? testsupport::SourceDir() + "/migrations/" + type : migrations;
  cfg.statement_timeout = 3600;
  tools::db::EngineOptions eo;
  eo.sql_log_sink = [](std::string_view) {};
  if (pool_size > 0) eo.db.pool_size = pool_size;
  auto engine = tools::db::NewEngine(cfg, eo);
  if (!engine) {
    error = engine.error().Text();
    return nullptr;
  }
  return *engine;
}

}  // namespace benchdb
