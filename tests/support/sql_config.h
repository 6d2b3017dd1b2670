#pragma once
// The database settings that reach one database of a local test SQL server
// (scripts/services.sh): what fixtures, the end-to-end harness and the
// benchmarks connect with.
#include <string>

#include "support/services.h"
#include "tools/db/database_config.h"

namespace testsupport {

// `type` is "mysql" or "postgres".
inline tools::db::DatabaseConfig SqlConfig(const std::string& type, const std::string& database) {
  const SqlServer s = type == "mysql" ? MySql() : Postgres();
  tools::db::DatabaseConfig c;
  c.type = type;
  c.host = s.host;
  c.port = s.port;
  c.username = s.user;
  c.password = s.password;
  c.database = database;
  c.ssl_mode = "disable";
  return c;
}

}  // namespace testsupport
