#include "tools/db/backup.h"

#include <fmt/format.h>

#include <ctime>
#include <regex>

#include "framework/middleware/db/password_file.h"
#include "framework/tools/atomic_file.h"
#include "framework/tools/command.h"

namespace tools::db {

using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;
using framework::middleware::db::MySqlToolPassword;
using framework::middleware::db::PostgresToolPassword;

namespace {
// The temporary files of the atomic writer, and those of earlier versions
// that wrote ".<name>.XXXXXX" themselves.
const std::regex kTempName(R"(^\.\d{4}-\d{2}-\d{2}\.sql\.(tmp-)?[A-Za-z0-9]{6}$)");
}  // namespace

DumpCommand BuildDumpCommand(EngineType type, const DatabaseConfig& cfg) {
  DumpCommand c;
  c.engine = type;
  c.password = cfg.password;
  std::string host = TcpHost(cfg.host);
  if (type == EngineType::MySql) {
    c.program = "mysqldump";
    // "--": a database name starting with "-" is never read as an option.
    // One consistent snapshot of the InnoDB tables instead of a read lock
    // on every table for the whole dump (writers carry on meanwhile), rows
    // streamed rather than held in memory, and the triggers and routines
    // that keep the counters, so a restore lists the same totals.
    c.args = {"--protocol=TCP",
              "--single-transaction",
              "--skip-lock-tables",
              "--quick",
              "--routines",
              "--triggers",
              "-h",
              host,
              "-P",
              std::to_string(cfg.port),
              "-u",
              cfg.username,
              "--",
              cfg.database};
  } else {
    c.program = "pg_dump";
    c.args = {"-w", "-h", host, "-p", std::to_string(cfg.port), "-U", cfg.username, "--", cfg.database};
    if (!cfg.ssl_mode.empty()) c.env.emplace_back("PGSSLMODE", cfg.ssl_mode);
  }
  return c;
}

std::string DumpFileName(Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}.sql", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

Status WriteDump(const DumpCommand& cmd, const std::filesystem::path& dir, const std::string& file_name) {
  auto out = framework::tools::AtomicFileWriter::Create(dir / file_name, 0600, framework::tools::Existing::kReplace);
  if (!out) return Fail(out.error());
  const bool mysql = cmd.engine == EngineType::MySql;
  auto password = mysql ? MySqlToolPassword(cmd.password) : PostgresToolPassword(cmd.password);
  if (!password) return Fail(password.error());
  std::vector<std::string> args = password->first_args;
  args.insert(args.end(), cmd.args.begin(), cmd.args.end());
  framework::tools::RunOptions options;
  options.stdout_fd = out->Fd();
  for (const auto& [k, v] : cmd.env) options.env.push_back({k, v});
  options.env.insert(options.env.end(), password->env.begin(), password->env.end());
  // The tool's error output is not part of the answer.
  auto run = framework::tools::DefaultRunner()->Run(cmd.program, args, options);
  password->file.reset();
  if (!run) return Fail(run.error());
  if (!run->Success()) return Fail(fmt::format("{}: {}", cmd.program, run->StatusText()));
  return out->Commit();
}

void RemoveStaleDumpFiles(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (std::regex_match(name, kTempName) && e.is_regular_file(ec)) std::filesystem::remove(e.path(), ec);
  }
}

Result<std::string> LatestBackupName(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return Fail(fmt::format("open {}: {}", dir.string(), ec.message()));
  std::string best;
  for (const auto& e : it) {
    if (e.is_directory(ec)) continue;
    std::string name = e.path().filename().string();
    if (name.starts_with(".")) continue;
    if (name > best) best = name;
  }
  return best;
}

}  // namespace tools::db
