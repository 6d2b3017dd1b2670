#include "tools/db/database_config.h"

#include <fmt/format.h>

namespace tools::db {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;

Result<DatabaseConfig> NewDatabaseConfig(const framework::config::Section& s) {
  DatabaseConfig c;
  c.type = s.String("type");
  c.username = s.String("username");
  c.password = s.String("password");
  c.database = s.String("database");
  c.host = s.String("host");
  c.ssl_mode = s.String("sslmode");
  c.migration_path = s.String("migrationpath");
  c.backup_path = s.String("backuppath");
  if (s.Has("port")) {
    auto port = s.Int("port");
    if (!port) return Fail(Error::WithPrefix("port: ", port.error()));
    c.port = *port;
  }
  struct Flag {
    const char* key;
    bool* field;
  };
  for (Flag f : {Flag{"showsql", &c.show_sql}, Flag{"automigrate", &c.auto_migrate}}) {
    if (!s.Has(f.key)) continue;
    auto b = s.Bool(f.key);
    if (!b) return Fail(Error::WithPrefix(std::string(f.key) + ": ", b.error()));
    *f.field = *b;
  }
  return c;
}

std::string ResolveEngineTypeName(const DatabaseConfig& cfg, std::string_view key) {
  if (!cfg.type.empty()) return cfg.type;
  if (!key.empty()) return std::string(key);
  return "mysql";
}

std::string TcpHost(std::string_view host) {
  if (host.empty() || host == "localhost") return "127.0.0.1";
  return std::string(host);
}

namespace {
std::string QuoteWithBackslash(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}
}  // namespace

std::string QuoteMySqlOption(std::string_view value) { return QuoteWithBackslash(value); }
std::string QuoteLibpqOption(std::string_view value) { return QuoteWithBackslash(value); }

std::string MySqlConnectString(const DatabaseConfig& cfg) {
  return fmt::format("host={} port={} user={} password={} db={} charset={}", QuoteMySqlOption(TcpHost(cfg.host)),
                     cfg.port, QuoteMySqlOption(cfg.username), QuoteMySqlOption(cfg.password),
                     QuoteMySqlOption(cfg.database), QuoteMySqlOption("utf8mb4"));
}

std::string PostgresConnectString(const DatabaseConfig& cfg) {
  std::string s = fmt::format("host={} port={} user={} password={} dbname={}", QuoteLibpqOption(TcpHost(cfg.host)),
                              cfg.port, QuoteLibpqOption(cfg.username), QuoteLibpqOption(cfg.password),
                              QuoteLibpqOption(cfg.database));
  if (!cfg.ssl_mode.empty()) s += " sslmode=" + QuoteLibpqOption(cfg.ssl_mode);
  // libpq has no TimeZone keyword; the session zone goes in as a server option.
  s += " options=" + QuoteLibpqOption(fmt::format("-c TimeZone={}", kPostgresTimeZone));
  return s;
}

}  // namespace tools::db
