#include "tools/db/backup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <regex>

#include "framework/middleware/db/password_file.h"
#include "framework/tools/errno_text.h"

extern char** environ;

namespace tools::db {

using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;
using framework::middleware::db::PasswordFile;

namespace {
constexpr std::string_view kTempSuffix = "XXXXXX";
const std::regex kTempName(R"(^\.\d{4}-\d{2}-\d{2}\.sql\.[A-Za-z0-9]{6}$)");

std::string Errno(int e) { return framework::tools::ErrnoText(e); }

// Password variables of the process's own environment would take
// precedence over the password file.
constexpr std::string_view kDroppedEnv[] = {"MYSQL_PWD", "PGPASSWORD"};

// The parent's environment without the variables we set or drop, plus ours.
std::vector<std::string> ChildEnv(const DumpCommand& cmd) {
  std::vector<std::string> env;
  auto named = [](std::string_view kv, std::string_view k) {
    return kv.size() > k.size() && kv.starts_with(k) && kv[k.size()] == '=';
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    bool replaced = false;
    for (const auto& [k, v] : cmd.env) replaced = replaced || named(kv, k);
    for (std::string_view k : kDroppedEnv) replaced = replaced || named(kv, k);
    if (!replaced) env.emplace_back(kv);
  }
  for (const auto& [k, v] : cmd.env) env.push_back(fmt::format("{}={}", k, v));
  return env;
}

Status RunInto(DumpCommand cmd, int out_fd) {
  const bool mysql = cmd.engine == EngineType::MySql;
  auto password = mysql ? PasswordFile::ForMySql(cmd.password) : PasswordFile::ForPostgres(cmd.password);
  if (!password) return std::unexpected(password.error());
  if (mysql) {
    cmd.args.insert(cmd.args.begin(), "--defaults-extra-file=" + (*password)->Path());
  } else {
    cmd.env.emplace_back("PGPASSFILE", (*password)->Path());
  }
  std::vector<std::string> argv_s{cmd.program};
  argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = ChildEnv(cmd);
  std::vector<char*> envp;
  envp.reserve(env_s.size() + 1);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The server blocks its stop signals on every thread; the tool must start
  // with none blocked and default handlers, or a stop during a dump waits
  // for the kill.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Fail(fmt::format("run {}: {}", cmd.program, Errno(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(fmt::format("wait {}: {}", cmd.program, Errno(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return Fail(fmt::format("{}: exit status {}", cmd.program, WEXITSTATUS(status)));
  return Fail(fmt::format("{}: killed by signal {}", cmd.program, WTERMSIG(status)));
}
}  // namespace

DumpCommand BuildDumpCommand(EngineType type, const DatabaseConfig& cfg) {
  DumpCommand c;
  c.engine = type;
  c.password = cfg.password;
  std::string host = TcpHost(cfg.host);
  if (type == EngineType::MySql) {
    c.program = "mysqldump";
    // "--": a database name starting with "-" is never read as an option.
    c.args = {"--protocol=TCP", "-h", host, "-P", std::to_string(cfg.port), "-u", cfg.username, "--", cfg.database};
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
  std::string temp = (dir / ("." + file_name + "." + std::string(kTempSuffix))).string();
  int fd = mkstemp(temp.data());  // mode 0600
  if (fd < 0) return Fail(fmt::format("create {}: {}", temp, Errno(errno)));
  auto st = RunInto(cmd, fd);
  if (st && ::fsync(fd) != 0) st = Fail(fmt::format("sync {}: {}", temp, Errno(errno)));
  if (::close(fd) != 0 && st) st = Fail(fmt::format("close {}: {}", temp, Errno(errno)));
  std::filesystem::path final_path = dir / file_name;
  if (st && ::rename(temp.c_str(), final_path.c_str()) != 0) {
    st = Fail(fmt::format("rename {}: {}", final_path.string(), Errno(errno)));
  }
  if (!st) ::unlink(temp.c_str());
  return st;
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
