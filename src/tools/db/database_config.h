#pragma once
// The SQL connection settings (one configuration section) and the
// connection strings built from them. Every value is quoted and escaped for
// its backend, so no setting can add options to the string.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/config/config.h"
#include "framework/utils/errors/errors.h"

namespace tools::db {

struct DatabaseConfig {
  std::string type;  // as configured; see ResolveEngineTypeName
  std::string username;
  std::string password;
  std::string database;
  std::string host;
  std::int64_t port = 0;
  std::string ssl_mode;
  bool show_sql = false;
  bool auto_migrate = false;
  std::string migration_path;
  std::string backup_path;
  // Longest wait for one statement's answer, in seconds; 0: no limit (the
  // migration runner's own connection).
  std::int64_t statement_timeout = 30;
};

// Decodes a section ("type", "username", "password", "database", "host",
// "port", "sslMode", "showSql", "autoMigrate", "migrationPath",
// "backupPath", "statementTimeout" in seconds, below 1 meaning 30); fails on
// a value of the wrong kind.
framework::errors::Result<DatabaseConfig> NewDatabaseConfig(const framework::config::Section& section);

// The configured type; when empty the configuration key; when that is empty
// too, "mysql".
std::string ResolveEngineTypeName(const DatabaseConfig& cfg, std::string_view key);

// libmariadb takes "localhost" as its Unix socket and ignores the port; the
// connection is always TCP to host and port.
std::string TcpHost(std::string_view host);

// '…' with backslash escapes, as Connection::Open reads a MySQL option.
std::string QuoteMySqlOption(std::string_view value);
// Every byte but the URI's unreserved characters as %XX. The PostgreSQL
// connection is given as a URI, where any byte of a setting can be written.
std::string PercentEncode(std::string_view value);

// Connection strings for Connection::Open. With a statement
// time-out, MySQL gets read and write time-outs; PostgreSQL gets
// statement_timeout and TCP keepalives (its client has no read time-out:
// see Connection::Open).
std::string MySqlConnectString(const DatabaseConfig& cfg);
std::string PostgresConnectString(const DatabaseConfig& cfg);

// A server that does not answer the connect in time counts as down.
inline constexpr int kConnectTimeoutSeconds = 10;

inline constexpr std::int64_t kDefaultStatementTimeoutSeconds = 30;

// The session zone of PostgreSQL connections.
inline constexpr std::string_view kPostgresTimeZone = "Asia/Shanghai";

}  // namespace tools::db
