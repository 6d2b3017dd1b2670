/*
 * Two gtest fixtures that build a Dao over live stores. RedisDaoTest passes a null SQL engine and
 * a clock the test controls; SqlDaoTest creates its database over an admin connection, opens an
 * engine on it and drops it in TearDown. Both load their settings as YAML text into store_ and
 * give the Dao a RecordingQueue, where a test reads what was enqueued or makes enqueues fail.
 * Neither has a step of its own that empties Redis, so tests use unique ids or delete their keys.
 */
#pragma once
// A Dao over a private database (created with a unique name on MariaDB or
// PostgreSQL, migrated, dropped at the end), Redis database 3, a recorder of
// task enqueues, a fixed credential key and a temporary FTP root.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/config/config.h"
#include "internal/dao/dao.h"
#include "support/services.h"
#include "support/sql_config.h"
#include "support/store_sections.h"
#include "tools/db/connection.h"
#include "tools/db/database_config.h"
#include "tools/db/engine.h"
#include "tools/db/redis_client.h"

namespace daotest {

// The pid keeps test processes apart and the atomic counter keeps calls within one process apart:
// prefix "p" in process 42 gives "p_42_0", then "p_42_1".
inline std::string UniqueName(std::string_view prefix) {
  static std::atomic<int> counter{0};
  return fmt::format("{}_{}_{}", prefix, getpid(), counter++);
}

// Builds a single-quoted YAML scalar, where a quote is escaped by doubling it: it's becomes
// 'it''s'. Unquoted, a password holding " #" or ": " would be read as YAML syntax.
inline std::string Yq(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

struct Enqueued {
  std::string type, payload, group;
  std::chrono::milliseconds delay;
  int max_retry;
};

class RecordingQueue : public internal::dao::TaskEnqueuer {
 public:
  framework::errors::Status Enqueue(std::string_view type, std::string_view payload, std::chrono::milliseconds delay,
                                    int max_retry, std::string_view group) override {
    std::lock_guard l(mu_);
    // Once a text is set, calls fail before they are recorded, so Calls() holds accepted enqueues
    // only.
    if (!fail_.empty()) return framework::errors::Fail(fail_);
    calls_.push_back({std::string(type), std::string(payload), std::string(group), delay, max_retry});
    return {};
  }
  // Returns a copy taken under the lock, so the caller can walk it while further enqueues arrive.
  std::vector<Enqueued> Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  // An empty text turns the failure off again.
  void FailWith(std::string text) {
    std::lock_guard l(mu_);
    fail_ = std::move(text);
  }

 private:
  std::mutex mu_;
  std::vector<Enqueued> calls_;
  std::string fail_;
};

// A complete top-level section ending in a newline, so SqlDaoTest can append it to its db section.
inline std::string RedisYaml() {
  auto r = testsupport::Redis();
  return fmt::format("redis:\n  address: {}\n  password: {}\n  db: 3\n", Yq(r.host + ":" + std::to_string(r.port)),
                     Yq(r.password));
}

inline internal::dao::CredentialCipher::Key TestKey() {
  internal::dao::CredentialCipher::Key k{};
  // Gives 1, 8, 15 and so on; the cast keeps the low eight bits once a value passes 255.
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(i * 7 + 1);
  return k;
}

// Redis only: no SQL engine.
class RedisDaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.LoadText(RedisYaml()));
    auto rdb = testsupport::OpenRedis(store_);
    ASSERT_TRUE(rdb) << rdb.error().Text();
    rdb_ = *rdb;
    queue_ = std::make_shared<RecordingQueue>();
    internal::dao::DaoOptions o;
    // Reads now_ through this on each call: time stands still for the Dao unless the test assigns
    // now_, which makes computed delays exact.
    o.now = [this] { return now_; };
    dao_ = std::make_unique<internal::dao::Dao>(nullptr, rdb_, queue_, o);
  }
  framework::config::Store store_;
  std::shared_ptr<tools::db::RedisClient> rdb_;
  std::shared_ptr<RecordingQueue> queue_;
  std::unique_ptr<internal::dao::Dao> dao_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

class SqlDaoTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    type_ = GetParam();
    addr_ = type_ == "mysql" ? testsupport::MySql() : testsupport::Postgres();
    database_ = UniqueName("stelvo_dao");
    Admin(type_ == "mysql"
              ? fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", database_)
              : fmt::format("CREATE DATABASE \"{}\"", database_));
    // Set before the steps that can still fail: gtest runs TearDown after a failed SetUp, and the
    // database must be dropped then too.
    created_ = true;
    std::string yaml = fmt::format(
        "db:\n  type: {}\n  host: {}\n  port: {}\n  username: {}\n  password: {}\n  database: {}\n"
        "  sslMode: disable\n  autoMigrate: true\n  migrationPath: {}\n",
        type_, Yq(addr_.host), addr_.port, Yq(addr_.user), Yq(addr_.password), database_,
        Yq(testsupport::SourceDir() + "/migrations/" + type_));
    ASSERT_TRUE(store_.LoadText(yaml + RedisYaml()));
    tools::db::EngineOptions eo;
    eo.sql_log_sink = [](std::string_view) {};
    auto engine = testsupport::OpenEngine(store_, "db", eo);
    ASSERT_TRUE(engine) << engine.error().Text();
    db_ = *engine;
    auto rdb = testsupport::OpenRedis(store_);
    ASSERT_TRUE(rdb) << rdb.error().Text();
    ftp_root_ = std::filesystem::temp_directory_path() / UniqueName("stelvo_ftp");
    std::filesystem::create_directories(ftp_root_);
    queue_ = std::make_shared<RecordingQueue>();
    internal::dao::DaoOptions o;
    o.cipher = std::make_shared<internal::dao::CredentialCipher>(TestKey());
    o.ftp_root = ftp_root_.string();
    dao_ = std::make_unique<internal::dao::Dao>(db_, *rdb, queue_, o);
  }
  void TearDown() override {
    // The order matters: the Dao goes before the engine it was given, and the engine is closed
    // before the drop, since open connections stand in its way on PostgreSQL. FORCE ends those
    // that remain. db_ is null if SetUp stopped early.
    dao_.reset();
    if (db_) db_->Close();
    db_.reset();
    // With an error_code, remove_all reports a failure instead of throwing, so the drop below
    // still runs.
    std::error_code ec;
    if (!ftp_root_.empty()) std::filesystem::remove_all(ftp_root_, ec);
    if (created_) {
      Admin(type_ == "mysql" ? fmt::format("DROP DATABASE IF EXISTS `{}`", database_)
                             : fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", database_));
    }
  }

  // Uses its own connection to stelvo_test: the private database does not exist yet when it is
  // created, and PostgreSQL refuses to drop the database a session is connected to.
  void Admin(const std::string& sql) {
    const tools::db::DatabaseConfig c = testsupport::SqlConfig(type_, "stelvo_test");
    auto conn = tools::db::Connection::Open(
        type_ == "mysql" ? tools::db::EngineType::MySql : tools::db::EngineType::Postgres,
        type_ == "mysql" ? tools::db::MySqlConnectString(c) : tools::db::PostgresConnectString(c));
    ASSERT_TRUE(conn) << conn.error().Text();
    auto r = (*conn)->Run(sql, {});
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }

  std::string type_;
  testsupport::SqlServer addr_;
  std::string database_;
  bool created_ = false;
  framework::config::Store store_;
  std::shared_ptr<tools::db::Engine> db_;
  std::shared_ptr<RecordingQueue> queue_;
  std::filesystem::path ftp_root_;
  std::unique_ptr<internal::dao::Dao> dao_;
};

}  // namespace daotest
