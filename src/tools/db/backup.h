#pragma once
// The database dump: the engine's own dump tool writes into the atomic
// writer's hidden temporary file in the backup directory, which becomes
// "<YYYY-MM-DD>.sql" (mode 0600) only when the tool succeeded, so a failed
// dump never leaves an empty or partial file that would pass for the newest
// backup. The password reaches the tool only through a 0600 file of its
// own format.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/database_config.h"
#include "tools/db/dialect.h"

namespace tools::db {

struct DumpCommand {
  EngineType engine = EngineType::MySql;
  std::string program;                                   // looked up on PATH
  std::vector<std::string> args;                         // without the program
  std::vector<std::pair<std::string, std::string>> env;  // added to the environment
  std::string password;                                  // written to the tool's password file for the run
};

// "mysqldump --protocol=TCP --single-transaction --skip-lock-tables --quick
// --routines --triggers -h H -P P -u U -- DB" (a snapshot, no table locks;
// pg_dump reads one by itself) or "pg_dump -w -h H -p P
// -U U -- DB" (with PGSSLMODE from "sslMode"). The run adds the password
// file: "--defaults-extra-file=F" before the arguments, or PGPASSFILE.
DumpCommand BuildDumpCommand(EngineType type, const DatabaseConfig& cfg);

// "<YYYY-MM-DD>.sql" for the local date of `t`.
std::string DumpFileName(Time t);

// Runs the command into `dir`/`file_name`; on failure nothing but the
// earlier files remains.
framework::errors::Status WriteDump(const DumpCommand& cmd, const std::filesystem::path& dir,
                                    const std::string& file_name);

// Removes temporary files that an interrupted dump left behind.
void RemoveStaleDumpFiles(const std::filesystem::path& dir);

// The greatest name (byte order) among the directory's files that are not
// directories and not hidden; "" when there is none.
framework::errors::Result<std::string> LatestBackupName(const std::filesystem::path& dir);

}  // namespace tools::db
