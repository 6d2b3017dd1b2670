#pragma once
// Applies numbered migration files ("<version>_<name>.up.sql" /
// ".down.sql") from a directory. The applied version lives in
// schema_migrations (version bigint primary key, dirty boolean) with exactly
// one row, the layout of the common file-based runners, so a database
// migrated by one of them is read correctly. An advisory lock keeps a
// second process out; a file runs as one multi-statement text between
// "dirty" and "clean" marks, and a dirty database is refused.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/connection.h"

namespace tools::db {

// Identity and text of "nothing to apply".
inline constexpr std::string_view kNoChange = "no change";

struct MigrationFile {
  std::int64_t version = 0;
  std::string name;
  std::filesystem::path up;    // empty when the version has no up file
  std::filesystem::path down;  // empty when it has no down file
};

// The migration files of `dir`, by version; other names are ignored.
framework::errors::Result<std::vector<MigrationFile>> ReadMigrations(const std::filesystem::path& dir);

class Migrator {
 public:
  // `conn` is the runner's own connection (the lock is held on it).
  Migrator(std::unique_ptr<Connection> conn, std::string database, std::vector<MigrationFile> files);

  // Applies every pending up file; an error with identity kNoChange when
  // there is none.
  framework::errors::Status Up();

  struct State {
    std::optional<std::int64_t> version;  // nullopt: nothing applied yet
    bool dirty = false;
  };
  framework::errors::Result<State> Version();

 private:
  framework::errors::Result<QueryResult> Run(std::string_view sql, const std::vector<Value>& args);
  framework::errors::Status Lock();
  void Unlock();
  framework::errors::Status EnsureTable();
  framework::errors::Status SetVersion(std::int64_t version, bool dirty);
  framework::errors::Status Apply(const MigrationFile& file);

  std::unique_ptr<Connection> conn_;
  std::string database_;
  std::vector<MigrationFile> files_;
};

}  // namespace tools::db
