/*
 * Turns one configuration section into a DatabaseConfig, and that into the connect string of
 * either engine. Strings are taken as they come, while a number or flag that cannot be read ends
 * the decoding with an error naming its key. Both builders share the host rule and the connect
 * time-out but escape differently: backslash quoting for MySQL's key=value list, percent-encoding
 * for PostgreSQL's URI. A statement time-out of 0 leaves read and write time-outs, keepalives and
 * statement_timeout out of the strings.
 */
#include "tools/db/database_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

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
  // Asked for only when present, so a missing port stays 0 and does not count as an error.
  if (s.Has("port")) {
    auto port = s.Int("port");
    if (!port) return Fail(Error::WithPrefix("port: ", port.error()));
    c.port = *port;
  }
  if (s.Has("statementtimeout")) {
    auto seconds = s.Int("statementtimeout");
    if (!seconds) return Fail(Error::WithPrefix("statementTimeout: ", seconds.error()));
    // A configured 0 or -5 becomes 30, so a section cannot switch the limit off; code that wants
    // none sets the field itself, as Engine::Migrate does.
    c.statement_timeout = *seconds >= 1 ? *seconds : kDefaultStatementTimeoutSeconds;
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
std::string PercentEncode(std::string_view value) {
  std::string out;
  // Unsigned, because std::isalnum is undefined for negative values and a byte such as 0xE9 must
  // come out as %E9.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string MySqlConnectString(const DatabaseConfig& cfg) {
  std::string s = fmt::format("host={} port={} user={} password={} db={} charset={} connect_timeout={}",
                              QuoteMySqlOption(TcpHost(cfg.host)), cfg.port, QuoteMySqlOption(cfg.username),
                              QuoteMySqlOption(cfg.password), QuoteMySqlOption(cfg.database),
                              QuoteMySqlOption("utf8mb4"), kConnectTimeoutSeconds);
  if (cfg.statement_timeout > 0) {
    s += fmt::format(" read_timeout={0} write_timeout={0}", cfg.statement_timeout);
  }
  return s;
}

std::string PostgresConnectString(const DatabaseConfig& cfg) {
  std::string host = TcpHost(cfg.host);
  // Brackets keep an IPv6 address's colons apart from the port's: "::1" becomes "[::1]". A colon
  // alone is not enough; the rest must be hex digits, colons or dots.
  bool ipv6 =
      host.find(':') != std::string::npos && host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
  host = ipv6 ? "[" + host + "]" : PercentEncode(host);
  std::string s = fmt::format("postgresql://{}:{}@{}:{}/{}", PercentEncode(cfg.username), PercentEncode(cfg.password),
                              host, cfg.port, PercentEncode(cfg.database));
  std::string query;
  if (!cfg.ssl_mode.empty()) query += "sslmode=" + PercentEncode(cfg.ssl_mode) + "&";
  // libpq has no TimeZone keyword; the session zone goes in as a server option.
  query += fmt::format("connect_timeout={}&", kConnectTimeoutSeconds);
  std::string options = fmt::format("-c TimeZone={}", kPostgresTimeZone);
  if (cfg.statement_timeout > 0) {
    // A peer gone silent is noticed on an idle connection too.
    std::int64_t probe = std::max<std::int64_t>(1, cfg.statement_timeout / 3);
    // With 30 seconds: the first probe after 30 idle seconds, then one every 10, three in all. For
    // 1 or 2 seconds the division gives 0, which the lower bound lifts to 1.
    query += fmt::format("keepalives=1&keepalives_idle={}&keepalives_interval={}&keepalives_count=3&",
                         cfg.statement_timeout, probe);
    // PostgreSQL reads a bare number here as milliseconds, so 30 is sent as 30000.
    options += fmt::format(" -c statement_timeout={}", cfg.statement_timeout * 1000);
  }
  // Encoded in one go at the end, since the spaces and '=' inside the options would otherwise
  // break up the query string.
  query += "options=" + PercentEncode(options);
  return s + "?" + query;
}

}  // namespace tools::db
