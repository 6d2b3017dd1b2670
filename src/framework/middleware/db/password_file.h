#pragma once
// A dump tool's password in a 0600 temporary file, so it appears neither on
// the tool's command line nor in its environment (both readable through
// /proc). The file is removed when the object goes.
//
//   auto pw = MySqlToolPassword(password);
//   args.insert(args.begin(), pw->first_args.begin(), pw->first_args.end());
//   runner->Run(tool, args, {.env = pw->env});
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/tools/command.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::db {

class PasswordFile {
 public:
  // A "[client]" option file for the MySQL tools' --defaults-extra-file
  // (which must be their first argument).
  static errors::Result<std::unique_ptr<PasswordFile>> ForMySql(std::string_view password);
  // A password file matching every server, for libpq's PGPASSFILE.
  static errors::Result<std::unique_ptr<PasswordFile>> ForPostgres(std::string_view password);
  ~PasswordFile();
  PasswordFile(const PasswordFile&) = delete;
  PasswordFile& operator=(const PasswordFile&) = delete;

  const std::string& Path() const { return path_; }

 private:
  explicit PasswordFile(std::string path) : path_(std::move(path)) {}
  static errors::Result<std::unique_ptr<PasswordFile>> Write(std::string_view content);
  std::string path_;
};

// What a dump tool run needs to read the password from its file only: the
// file (kept until the tool has ended), the arguments that must come first
// and the changes to the tool's environment. The password variables this
// process may have been started with are removed, since they would win
// over the file.
struct ToolPassword {
  std::unique_ptr<PasswordFile> file;
  std::vector<std::string> first_args;
  std::vector<tools::EnvEntry> env;
};
// "--defaults-extra-file=<file>" for the MySQL tools.
errors::Result<ToolPassword> MySqlToolPassword(std::string_view password);
// PGPASSFILE=<file> for the PostgreSQL tools.
errors::Result<ToolPassword> PostgresToolPassword(std::string_view password);

}  // namespace framework::middleware::db
