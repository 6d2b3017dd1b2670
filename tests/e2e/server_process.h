#pragma once
// The real server binary as a user meets it: a configuration written from
// the test's own stores and secrets, run in a private mount namespace where
// /etc is an overlay, /etc/morvale a folder of the test's own (the host's
// never shows through) and /run a fresh tmpfs, so the host's own files are never touched. The shell that sets the
// namespace up execs the binary, so signals and the exit status are its own.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "support/subprocess.h"

namespace e2e {

// The web API and debug ports are fixed in the binary.
constexpr int kApiPort = 28888;
constexpr int kDebugPort = 28889;

// The binary under test: $STELVO_E2E_BINARY, else the one of this build tree.
std::string ServerBinary();

// Random letters and digits, for the secrets of one run.
std::string RandomSecret(std::size_t length);

// Empties one database of the shared Redis server (the server's task queue
// and caches of an earlier run).
framework::errors::Status FlushRedis(int db);

// A SQL database of the test's own on the shared server, dropped at the end.
class PrivateDatabase {
 public:
  explicit PrivateDatabase(std::string type);  // "mysql" or "postgres"
  ~PrivateDatabase();
  PrivateDatabase(const PrivateDatabase&) = delete;
  PrivateDatabase& operator=(const PrivateDatabase&) = delete;

  framework::errors::Status Create();
  const std::string& Type() const { return type_; }
  const std::string& Name() const { return name_; }
  // Runs one statement in this database; answers the rows as "a|b" lines.
  framework::errors::Result<std::vector<std::string>> Query(const std::string& sql) const;

 private:
  framework::errors::Status Admin(const std::string& sql) const;
  std::string type_, name_;
  bool created_ = false;
};

struct ServerSettings {
  std::string sql_type = "mysql";
  std::string database;
  int redis_db = 13;
  std::string netdisk_host;     // "https://127.0.0.1:port" of the fake drive; empty: a closed port
  std::string netdisk_ca_file;  // its CA
  std::string project_env = "dev";
  // Shell words run in the namespace instead of the binary (with exec, so
  // the pid and the exit status are theirs); empty: the binary.
  std::string command;
  // Keeps the shared MariaDB's socket folder (/run/mysqld) visible in the
  // fresh /run, for a command that checks the services through it.
  bool keep_mysql_socket = false;
  // Generated per run.
  std::string sign_salt = RandomSecret(13);
  std::string app_key = RandomSecret(32), secret_key = RandomSecret(32), sign_key = RandomSecret(32);
  // Sections the configuration does not hold otherwise, appended as they
  // are (such as "http:\n  maxConnections: 6000\n").
  std::string extra_config;
  // Extra environment of the server ("NAME=value").
  std::vector<std::string> env;
  // The stores' passwords and the sign salt left empty, as the package
  // writes the configuration.
  bool without_secrets = false;
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerSettings settings);
  ~ServerProcess();  // SIGKILL to it and everything it started
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Writes the configuration, starts the binary and waits until the web API
  // accepts connections.
  framework::errors::Status Start(std::chrono::seconds timeout = std::chrono::seconds(60));
  // Writes the configuration and runs the binary until it ends by itself (a
  // refused start): the exit status and the output.
  testsupport::Finished RunToEnd(std::chrono::seconds timeout = std::chrono::seconds(30));
  // SIGTERM and wait: the exit status and the output.
  testsupport::Finished Terminate(std::chrono::seconds timeout = std::chrono::seconds(30));
  // SIGKILL to it and everything it started.
  void Kill();
  bool Running() const { return child_.pid > 0; }
  // The server's own process id (the namespace set-up execs it).
  pid_t Pid() const { return child_.pid; }
  // Everything the process wrote so far (both streams).
  std::string Output() const;

  const ServerSettings& Settings() const { return settings_; }
  std::filesystem::path FtpRoot() const { return dir_.path() / "ftp"; }
  // "project.uploadPath".
  std::filesystem::path UploadRoot() const { return dir_.path() / "upload"; }
  std::filesystem::path UploadDir() const { return dir_.path() / "upload"; }
  std::string ConfigText() const;
  // What the process sees as /etc/morvale (the host's own is hidden).
  std::filesystem::path ConfigDir() const { return dir_.path() / "etc-morvale"; }

 private:
  // Writes the configuration and starts the binary in its namespace.
  framework::errors::Status Launch();

  ServerSettings settings_;
  testsupport::TempDir dir_;
  testsupport::Child child_;
  pid_t group_ = -1;  // its process group, ended with this object
};

}  // namespace e2e
