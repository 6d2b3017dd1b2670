/*
 * Runs the server binary, or a shell command in its place, in a mount namespace of its own,
 * against a SQL and a Redis database set aside for the test. A caller creates the database,
 * flushes Redis, fills the settings and then calls Start or RunToEnd. Both go through Launch,
 * which writes the configuration into the temporary folder and spawns a shell that arranges the
 * mounts and execs the program. The child's pid is the state the methods share: positive while a
 * process is held, -1 once it was waited for. The group id outlives it, for the destructor's last
 * kill.
 */
#include "e2e/server_process.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>

#include "framework/config/config.h"
#include "framework/utils/json/json.h"
#include "support/private_broker.h"
#include "support/services.h"
#include "support/sql_config.h"
#include "support/store_sections.h"
#include "tools/db/connection.h"
#include "tools/db/database_config.h"
#include "tools/db/redis_client.h"

namespace e2e {

namespace fs = std::filesystem;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

std::string ServerBinary() {
#ifdef STELVO_DEFAULT_SERVER_BINARY
  const char* fallback = STELVO_DEFAULT_SERVER_BINARY;
#else
  // An empty path makes Launch refuse to start, unless the environment names a binary or the
  // settings carry a command.
  const char* fallback = "";
#endif
  // The inner lookup is the fallback of the outer one, so STELVO_E2E_BINARY wins, then
  // STELVO_E2E_DEFAULT_BINARY, then the compiled-in path.
  return testsupport::Env("STELVO_E2E_BINARY", testsupport::Env("STELVO_E2E_DEFAULT_BINARY", fallback).c_str());
}

std::string RandomSecret(std::size_t length) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // Both bounds are inclusive, hence the - 1: indices run from 0 to 61 over the 62 characters.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += kAlphabet[pick(gen)];
  return out;
}

namespace {

// Whatever is not exactly "mysql" counts as PostgreSQL, here as in Connect and in the statements
// of PrivateDatabase.
testsupport::SqlServer SqlAddress(const std::string& type) {
  return type == "mysql" ? testsupport::MySql() : testsupport::Postgres();
}

Result<std::unique_ptr<tools::db::Connection>> Connect(const std::string& type, const std::string& database) {
  const tools::db::DatabaseConfig c = testsupport::SqlConfig(type, database);
  return tools::db::Connection::Open(
      type == "mysql" ? tools::db::EngineType::MySql : tools::db::EngineType::Postgres,
      type == "mysql" ? tools::db::MySqlConnectString(c) : tools::db::PostgresConnectString(c));
}

// Quotes a value for the YAML configuration: a JSON string is a YAML
// double-quoted scalar.
std::string Yq(const std::string& v) { return framework::json::Dump(framework::json::Json(v)); }

// The pid keeps test programs running side by side apart, the counter the databases within one:
// process 4711 gets stelvo_e2e_4711_0, then stelvo_e2e_4711_1.
std::string UniqueDatabaseName() {
  static std::atomic<int> counter{0};
  return fmt::format("stelvo_e2e_{}_{}", ::getpid(), counter++);
}

}  // namespace

PrivateDatabase::PrivateDatabase(std::string type) : type_(std::move(type)), name_(UniqueDatabaseName()) {}

// Drops only what Create made. PostgreSQL refuses to drop a database with open sessions, so FORCE
// ends those first.
PrivateDatabase::~PrivateDatabase() {
  if (!created_) return;
  (void)Admin(type_ == "mysql" ? fmt::format("DROP DATABASE IF EXISTS `{}`", name_)
                               : fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", name_));
}

Status PrivateDatabase::Create() {
  auto st = Admin(type_ == "mysql"
                      ? fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", name_)
                      : fmt::format("CREATE DATABASE \"{}\"", name_));
  // Set on success alone, so a failed Create leaves the destructor nothing to drop.
  if (st) created_ = true;
  return st;
}

// Connects to stelvo_test, which must exist on both servers: the test's own database is not there
// yet at CREATE, and PostgreSQL does not drop the database a session is connected to.
Status PrivateDatabase::Admin(const std::string& sql) const {
  auto conn = Connect(type_, "stelvo_test");
  if (!conn) return Fail(conn.error());
  auto r = (*conn)->Run(sql, {});
  if (!r) return Fail(r.error());
  return {};
}

Result<std::vector<std::string>> PrivateDatabase::Query(const std::string& sql) const {
  auto conn = Connect(type_, name_);
  if (!conn) return Fail(conn.error());
  auto r = (*conn)->Run(sql, {});
  if (!r) return Fail(r.error());
  std::vector<std::string> lines;
  for (const auto& row : r->rows) {
    std::string line;
    for (std::size_t i = 0; i < row.Size(); ++i) {
      // Written before each column but the first: the columns Qian and Chem give "Qian|Chem", a
      // single column its bare text.
      if (i > 0) line += '|';
      line += row.Text(static_cast<int>(i));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// OpenRedis takes its settings from a configuration store, so a small one is built here. FLUSHDB
// empties the selected database and leaves the other numbers on the shared server alone.
Status FlushRedis(int db) {
  const auto r = testsupport::Redis();
  framework::config::Store store;
  if (auto st = store.LoadText(
          fmt::format("redis:\n  address: \"{}:{}\"\n  password: \"{}\"\n  db: {}\n", r.host, r.port, r.password, db));
      !st) {
    return Fail(st.error());
  }
  auto client = testsupport::OpenRedis(store);
  if (!client) return Fail(client.error());
  if (auto done = (*client)->Do({"FLUSHDB"}); !done) return Fail(done.error());
  return {};
}

ServerProcess::ServerProcess(ServerSettings settings) : settings_(std::move(settings)) {}

ServerProcess::~ServerProcess() {
  // Does nothing once Terminate or RunToEnd has waited for the child; the group kill below still
  // applies, as group_ is not reset.
  Kill();
  // What it started (a script's sign-on stand-in, devices, the server) goes
  // too, also when a failed assertion left the test before Terminate.
  if (group_ > 0) ::kill(-group_, SIGKILL);
}

// The salt and the drive keys come from settings_ and so stay the same over a restart, while the
// ftp_server password is drawn anew at each call.
std::string ServerProcess::ConfigText() const {
  const auto sql = SqlAddress(settings_.sql_type);
  const auto redis = testsupport::Redis();
  const auto mqtt = testsupport::Mqtt();
  const std::string drive = settings_.netdisk_host.empty() ? "http://127.0.0.1:1" : settings_.netdisk_host;
  const fs::path root = dir_.path();
  // As the package writes it: the secrets only the installer knows left empty.
  auto secret = [&](const std::string& value) { return settings_.without_secrets ? std::string() : value; };
  // Arguments match the placeholders by position, so a new key needs its argument at the same
  // place. Free strings go through Yq, where a colon or a quote cannot break the YAML.
  std::string text = fmt::format(
      "project:\n  env: {}\n  frontend: http://127.0.0.1/layout/device/recordList\n"
      "  backend: http://127.0.0.1/api2\n  uploadPath: {}\n  credentialKeyFile: {}\n"
      "mysql:\n  type: {}\n  host: {}\n  port: {}\n  username: {}\n  password: {}\n  database: {}\n"
      "  sslMode: disable\n  autoMigrate: true\n  migrationPath: {}\n  statementTimeout: 30\n"
      "redis:\n  address: {}\n  password: {}\n  db: {}\n"
      "mqtt:\n  broker: {}\n  password: {}\n  signSalt: {}\n"
      "ftp:\n  path: {}\n  requestPath: /ftp\n"
      "device:\n  defaultLogin: admin\n"
      "ftp_server:\n  host: 127.0.0.1\n  port: 21\n  username: ftp\n  password: {}\n"
      "netdisk:\n  appKey: {}\n  secretKey: {}\n  signKey: {}\n  oauthHost: {}\n  apiHost: {}\n"
      "  uploadHost: {}\n  timeout: 5s\n  uploadTimeout: 30s\n",
      Yq(settings_.project_env), Yq((root / "upload").string()), Yq((root / "keys" / "credential.key").string()),
      settings_.sql_type, Yq(sql.host), sql.port, Yq(sql.user), Yq(secret(sql.password)), settings_.database,
      Yq(testsupport::SourceDir() + "/migrations/" + settings_.sql_type),
      Yq(redis.host + ":" + std::to_string(redis.port)), Yq(secret(redis.password)), settings_.redis_db, Yq(mqtt.host),
      Yq(secret(mqtt.password)), Yq(secret(settings_.sign_salt)), Yq((root / "ftp").string()), Yq(RandomSecret(16)),
      Yq(settings_.app_key), Yq(settings_.secret_key), Yq(settings_.sign_key), Yq(drive), Yq(drive), Yq(drive));
  // The two-space indent makes this a key of netdisk, so that section must stay the last one
  // above.
  if (!settings_.netdisk_ca_file.empty()) text += "  caFile: " + Yq(settings_.netdisk_ca_file) + "\n";
  text += settings_.extra_config;
  return text;
}

Status ServerProcess::Start(std::chrono::seconds timeout) {
  if (auto st = Launch(); !st) return st;
  const bool up = testsupport::WaitUntil(
      [&] {
        // Ended early: left unreaped, so the status stays to be read.
        siginfo_t info{};
        // While the child still runs, WNOHANG makes waitid return 0 and leave si_pid at 0, which
        // is why info is zeroed and si_pid tested.
        if (::waitid(P_PID, child_.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) return true;
        return testsupport::PortOpen(kApiPort);
      },
      timeout);
  // The wait also ends when the child has exited, so the port decides whether the start worked.
  if (!up || !testsupport::PortOpen(kApiPort)) {
    std::string output = Output();
    Kill();
    return Fail("the server did not start:\n" + output);
  }
  return {};
}

testsupport::Finished ServerProcess::RunToEnd(std::chrono::seconds timeout) {
  if (auto st = Launch(); !st) return {.status = -1, .out = "", .err = st.error().Text()};
  testsupport::Finished done = testsupport::Wait(child_, timeout);
  child_.pid = -1;
  return done;
}

// Checks before it writes or starts anything. The temporary folder belongs to the object, so a
// second launch finds the recordings, uploads and keys of the first.
Status ServerProcess::Launch() {
  const std::string binary = ServerBinary();
  if (settings_.command.empty() && (binary.empty() || !fs::exists(binary))) {
    return Fail("no server binary (set STELVO_E2E_BINARY): " + binary);
  }
  // A server left on this port would answer Start's poll in place of the new one.
  if (testsupport::PortOpen(kApiPort)) return Fail(fmt::format("port {} is taken already", kApiPort));
  const fs::path root = dir_.path();
  // "etc-upper/morvale" gives the overlay an /etc/morvale to bind onto even where the host has
  // none; "etc-work" is the work folder overlayfs asks for beside the upper one.
  for (const char* d : {"ftp", "upload", "keys", "work", "etc-morvale", "etc-upper/morvale", "etc-work"}) {
    fs::create_directories(root / d);
  }
  {
    std::ofstream out(ConfigDir() / "config.yaml");
    out << ConfigText();
    if (!out) return Fail("cannot write the configuration");
  }
  fs::permissions(ConfigDir() / "config.yaml", fs::perms::owner_read | fs::perms::owner_write);
  // The order matters: {2} saves the MySQL socket folder while the host's /run is still visible,
  // the tmpfs then hides it, and {3} binds it back. With "set -e" a failed mount ends the shell
  // before exec, so the program does not run on the host's own /etc.
  const std::string script = fmt::format(
      "set -e\n"
      "mount -t overlay overlay -o lowerdir=/etc,upperdir='{0}/etc-upper',workdir='{0}/etc-work' /etc\n"
      // The host's own /etc/morvale (an earlier local run's password file)
      // must not show through: the run's folder alone is /etc/morvale.
      "mount --bind '{0}/etc-morvale' /etc/morvale\n"
      "{2}"
      "mount -t tmpfs tmpfs /run\n"
      "{3}"
      "cd '{0}/work'\n"
      "exec {1}\n",
      root.string(), settings_.command.empty() ? "'" + binary + "'" : settings_.command,
      settings_.keep_mysql_socket
          ? fmt::format("mkdir -p '{0}/mysqld'\nmount --bind /run/mysqld '{0}/mysqld'\n", root.string())
          : "",
      settings_.keep_mysql_socket
          ? fmt::format("mkdir -p /run/mysqld\nmount --bind '{0}/mysqld' /run/mysqld\n", root.string())
          : "");
  // The server dies with the test program, even when that one crashes; its
  // process group holds whatever a command starts beside it.
  child_ = testsupport::SpawnGroup(
      {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/unshare", "-m", "--", "/bin/sh", "-c", script},
      settings_.env);
  if (child_.pid <= 0) return Fail("cannot start unshare");
  // The child leads its group, so its pid is the group id too; it is kept apart because child_.pid
  // goes back to -1.
  group_ = child_.pid;
  return {};
}

// Signals the child alone and not its group, which leaves a script to stop what it started.
// Without a child it answers a default Finished.
testsupport::Finished ServerProcess::Terminate(std::chrono::seconds timeout) {
  testsupport::Finished done;
  if (child_.pid <= 0) return done;
  ::kill(child_.pid, SIGTERM);
  done = testsupport::Wait(child_, timeout);
  child_.pid = -1;
  return done;
}

void ServerProcess::Kill() {
  if (child_.pid <= 0) return;
  ::kill(-child_.pid, SIGKILL);
  (void)testsupport::Wait(child_, std::chrono::seconds(10));
  child_.pid = -1;
}

// Standard output comes first and standard error after it, so positions in this text do not give
// the order in time across the two streams.
std::string ServerProcess::Output() const { return child_.Out() + child_.Err(); }

}  // namespace e2e
