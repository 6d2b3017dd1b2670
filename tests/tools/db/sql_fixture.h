#pragma once
// A private database per test on the shared MariaDB or PostgreSQL server:
// created with a unique name, dropped at the end.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "framework/config/config.h"
#include "framework/utils/log/log.h"
#include "support/services.h"
#include "support/store_sections.h"
#include "tools/db/connection.h"
#include "tools/db/database_config.h"
#include "tools/db/engine.h"

namespace dbtest {

inline std::string UniqueName(std::string_view prefix) {
  static std::atomic<int> counter{0};
  return fmt::format("{}_{}_{}", prefix, getpid(), counter++);
}

struct Server {
  std::string type;  // "mysql" or "postgres"
  testsupport::SqlServer addr;
  tools::db::EngineType engine_type() const {
    return type == "mysql" ? tools::db::EngineType::MySql : tools::db::EngineType::Postgres;
  }
};

inline Server ServerFor(const std::string& type) {
  return {type, type == "mysql" ? testsupport::MySql() : testsupport::Postgres()};
}

inline tools::db::DatabaseConfig ConfigFor(const Server& s, const std::string& database) {
  tools::db::DatabaseConfig c;
  c.type = s.type;
  c.host = s.addr.host;
  c.port = s.addr.port;
  c.username = s.addr.user;
  c.password = s.addr.password;
  c.database = database;
  c.ssl_mode = "disable";
  return c;
}

// An administrative connection to the server's always-present test database.
// (or to `database`).
inline std::unique_ptr<tools::db::Connection> Admin(const Server& s, const std::string& database = "stelvo_test") {
  auto cfg = ConfigFor(s, database);
  auto conn = tools::db::Connection::Open(
      s.engine_type(), s.type == "mysql" ? tools::db::MySqlConnectString(cfg) : tools::db::PostgresConnectString(cfg));
  if (!conn) {
    ADD_FAILURE() << s.type << " admin connection: " << conn.error().Text();
    return nullptr;
  }
  return std::move(*conn);
}

inline void AdminExec(const Server& s, const std::string& sql) {
  auto admin = Admin(s);
  ASSERT_TRUE(admin);
  auto r = admin->Run(sql, {});
  ASSERT_TRUE(r) << sql << ": " << r.error().Text();
}

inline std::string MigrationsDir(const std::string& type) { return testsupport::SourceDir() + "/migrations/" + type; }

// A YAML single-quoted scalar.
inline std::string Yq(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// YAML of one section named `key` for the database.
inline std::string SectionYaml(const std::string& key, const tools::db::DatabaseConfig& c) {
  return fmt::format(
      "{}:\n  type: {}\n  host: {}\n  port: {}\n  username: {}\n  password: {}\n  database: {}\n"
      "  sslMode: {}\n  showSql: {}\n  autoMigrate: {}\n  migrationPath: {}\n  backupPath: {}\n"
      "  statementTimeout: {}\n",
      key, Yq(c.type), Yq(c.host), c.port, Yq(c.username), Yq(c.password), Yq(c.database), Yq(c.ssl_mode),
      c.show_sql ? "true" : "false", c.auto_migrate ? "true" : "false", Yq(c.migration_path), Yq(c.backup_path),
      c.statement_timeout);
}

class SqlTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    server_ = ServerFor(GetParam());
    database_ = UniqueName("stelvo_t");
    AdminExec(server_, server_.type == "mysql" ? fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", database_)
                                               : fmt::format("CREATE DATABASE \"{}\"", database_));
    cfg_ = ConfigFor(server_, database_);
    cfg_.auto_migrate = true;
    cfg_.migration_path = MigrationsDir(server_.type);
  }
  void TearDown() override {
    AdminExec(server_, server_.type == "mysql" ? fmt::format("DROP DATABASE IF EXISTS `{}`", database_)
                                               : fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", database_));
  }

  // Opens an engine over `cfg` (section "db").
  framework::errors::Result<std::shared_ptr<tools::db::Engine>> Open(const tools::db::DatabaseConfig& cfg,
                                                                     tools::db::EngineOptions options = {}) {
    store_ = std::make_unique<framework::config::Store>();
    auto st = store_->LoadText(SectionYaml("db", cfg));
    EXPECT_TRUE(st) << st.error().Text();
    return testsupport::OpenEngine(*store_, "db", options);
  }
  std::shared_ptr<tools::db::Engine> MustOpen(tools::db::EngineOptions options = {}) {
    auto e = Open(cfg_, std::move(options));
    EXPECT_TRUE(e) << (e ? "" : e.error().Text());
    return e ? *e : nullptr;
  }

  Server server_;
  std::string database_;
  tools::db::DatabaseConfig cfg_;
  std::unique_ptr<framework::config::Store> store_;
};

// Captures the framework log for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    framework::log::SetOutput([this](std::string_view line) {
      std::lock_guard l(mu_);
      text_ += line;
    });
  }
  ~LogCapture() { framework::log::ResetOutput(); }
  std::string Text() {
    std::lock_guard l(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

inline std::string TempDir(std::string_view prefix) {
  auto p = std::filesystem::temp_directory_path() / UniqueName(prefix);
  std::filesystem::create_directories(p);
  return p.string();
}

}  // namespace dbtest
