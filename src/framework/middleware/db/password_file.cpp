/*
 * Hands a database password to a dump tool through a temporary file. ForMySql and ForPostgres
 * encode it in the tool's format, and Write creates the file. MySqlToolPassword and
 * PostgresToolPassword pair that file with the argument or variable that leads the tool to it. The
 * file exists as long as its PasswordFile object, so the caller must keep the object until the
 * tool has ended.
 */
#include "framework/middleware/db/password_file.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "framework/tools/errno_text.h"

namespace framework::middleware::db {

using errors::Fail;
using errors::Result;

namespace {

// The value as a double-quoted option-file value (the tool's escapes).
std::string OptionValue(std::string_view v) {
  std::string out = "\"";
  for (char ch : v) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += ch;
    }
  }
  out += '"';
  return out;
}

std::string TempDir() {
  std::error_code ec;
  // The error_code form does not throw; it fails, for example, when TMPDIR names no directory, and
  // /tmp is used then.
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : p.string();
}

}  // namespace

Result<std::unique_ptr<PasswordFile>> PasswordFile::Write(std::string_view content) {
  std::string path = TempDir() + "/stelvo-dump-XXXXXX";
  // Replaces the six X characters in place, so path holds the real name from here on.
  int fd = ::mkstemp(path.data());  // mode 0600
  if (fd < 0) return Fail(fmt::format("create {}: {}", path, framework::tools::ErrnoText(errno)));
  // Created before the first write, so each error return below removes the file again.
  auto file = std::unique_ptr<PasswordFile>(new PasswordFile(path));
  std::size_t done = 0;
  while (done < content.size()) {
    // One write may take just part of the content; done marks where the next one continues. An
    // interrupted call is repeated.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may change errno.
      int e = errno;
      ::close(fd);
      return Fail(fmt::format("write {}: {}", path, framework::tools::ErrnoText(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, and a truncated password must not reach
  // the tool.
  if (::close(fd) != 0) return Fail(fmt::format("close {}: {}", path, framework::tools::ErrnoText(errno)));
  return file;
}

Result<std::unique_ptr<PasswordFile>> PasswordFile::ForMySql(std::string_view password) {
  return Write("[client]\npassword=" + OptionValue(password) + "\n");
}

Result<std::unique_ptr<PasswordFile>> PasswordFile::ForPostgres(std::string_view password) {
  // One line "host:port:database:user:password"; the format has no escape
  // for a line break.
  if (password.find_first_of("\r\n") != std::string_view::npos) {
    return Fail("the database password holds a line break, which a PostgreSQL password file cannot carry");
  }
  // The stars match every host, port, database and user. Colons and backslashes are escaped, as
  // the colon separates fields: a:b\c gives the line *:*:*:*:a\:b\\c.
  std::string line = "*:*:*:*:";
  for (char ch : password) {
    if (ch == ':' || ch == '\\') line += '\\';
    line += ch;
  }
  return Write(line + "\n");
}

PasswordFile::~PasswordFile() { ::unlink(path_.c_str()); }

namespace {

std::vector<tools::EnvEntry> WithoutPasswordVariables(std::vector<tools::EnvEntry> env) {
  // An entry without a value removes the variable; both are removed whichever tool runs.
  env.insert(env.begin(), {{"MYSQL_PWD", std::nullopt}, {"PGPASSWORD", std::nullopt}});
  return env;
}

}  // namespace

Result<ToolPassword> MySqlToolPassword(std::string_view password) {
  auto file = PasswordFile::ForMySql(password);
  if (!file) return std::unexpected(file.error());
  std::vector<std::string> first = {"--defaults-extra-file=" + (*file)->Path()};
  return ToolPassword{std::move(*file), std::move(first), WithoutPasswordVariables({})};
}

Result<ToolPassword> PostgresToolPassword(std::string_view password) {
  auto file = PasswordFile::ForPostgres(password);
  if (!file) return std::unexpected(file.error());
  // Taken before the move: braces initialise from left to right, so *file is already null when the
  // environment entry is built.
  std::string path = (*file)->Path();
  return ToolPassword{std::move(*file), {}, WithoutPasswordVariables({{"PGPASSFILE", std::move(path)}})};
}

}  // namespace framework::middleware::db
