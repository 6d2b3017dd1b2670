#pragma once
// The benchmarks' databases on the shared servers: the settings of a
// database there, and statements run as the administrator (creating and
// dropping a benchmark's own database).
#include <string>

#include "support/services.h"
#include "support/sql_config.h"
#include "tools/db/connection.h"
#include "tools/db/database_config.h"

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

}  // namespace benchdb
