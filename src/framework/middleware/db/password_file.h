#pragma once
// A dump tool's password in a 0600 temporary file, so it appears neither on
// the tool's command line nor in its environment (both readable through
// /proc). The file is removed when the object goes.
//
//   auto pw = PasswordFile::ForMySql(password);
//   args.insert(args.begin(), "--defaults-extra-file=" + (*pw)->Path());
#include <memory>
#include <string>
#include <string_view>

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

}  // namespace framework::middleware::db
