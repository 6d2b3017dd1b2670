/*
 * Brings a database schema up to date from numbered SQL files. ReadMigrations turns a directory
 * into a list ordered by version; Up takes the lock, reads the recorded version and hands each
 * newer up file to Apply, which runs the script between two SetVersion calls. Everything goes over
 * one connection, because the advisory lock and the transaction both belong to a database session.
 * A script that fails leaves the dirty mark in place, and later runs stop there until it is
 * cleared by hand.
 */
#include "tools/db/migrate.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace tools::db {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT NOT NULL PRIMARY KEY, dirty BOOLEAN NOT NULL)";
constexpr std::string_view kSelectVersion = "SELECT version, dirty FROM schema_migrations LIMIT 1";
constexpr std::string_view kDeleteVersion = "DELETE FROM schema_migrations";
constexpr std::string_view kInsertVersion = "INSERT INTO schema_migrations (version, dirty) VALUES (?, ?)";
constexpr std::string_view kMySqlLock = "SELECT GET_LOCK(?, 60)";
constexpr std::string_view kMySqlUnlock = "SELECT RELEASE_LOCK(?)";
constexpr std::string_view kPgLock = "SELECT pg_advisory_lock(CAST(? AS BIGINT))";
constexpr std::string_view kPgUnlock = "SELECT pg_advisory_unlock(CAST(? AS BIGINT))";

}  // namespace

std::string MigrationLockName(const std::string& database) {
  // GET_LOCK names are limited to 64 characters.
  std::string name = "stelvo-migrate:" + database;
  // The prefix takes 15 bytes, which leaves 49 for the database name. Two longer names that agree
  // that far share a lock, so their runs wait for each other.
  return name.substr(0, 64);
}

std::int64_t MigrationLockKey(const std::string& database) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : "stelvo-migrate:" + database) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Dropping the lowest bit keeps the key between 0 and 2^63 - 1, so the cast to a signed BIGINT
  // cannot change its value.
  return static_cast<std::int64_t>(h >> 1);
}

namespace {

Result<std::string> ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: cannot read", p.string()));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Result<std::vector<MigrationFile>> ReadMigrations(const std::filesystem::path& dir) {
  static const std::regex kName(R"(^([0-9]+)_(.*)\.(up|down)\.sql$)");
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return Fail(fmt::format("open {}: {}", dir.string(), ec.message()));
  // The map joins the up and down files of a version and sorts by number: 2_b.up.sql comes before
  // 10_c.up.sql, whatever order the directory lists them in.
  std::map<std::int64_t, MigrationFile> by_version;
  for (const auto& entry : it) {
    if (entry.is_directory(ec)) continue;
    std::string name = entry.path().filename().string();
    std::smatch m;
    if (!std::regex_match(name, m, kName)) continue;
    std::int64_t version = 0;
    // The pattern lets only digits through, so what can still fail here is a number beyond the
    // 64-bit range.
    try {
      version = std::stoll(m[1].str());
    } catch (const std::exception&) {
      return Fail(fmt::format("migration file {}: bad version", name));
    }
    MigrationFile& f = by_version[version];
    f.version = version;
    f.name = m[2].str();
    auto& slot = m[3].str() == "up" ? f.up : f.down;
    // Versions are compared as numbers, so 0001_a.up.sql and 1_b.up.sql both claim the up slot of
    // version 1 and the second one read is refused.
    if (!slot.empty()) return Fail(fmt::format("duplicate migration file: {}", name));
    slot = entry.path();
  }
  std::vector<MigrationFile> out;
  out.reserve(by_version.size());
  for (auto& [v, f] : by_version) out.push_back(std::move(f));
  return out;
}

Migrator::Migrator(std::unique_ptr<Connection> conn, std::string database, std::vector<MigrationFile> files)
    : conn_(std::move(conn)), database_(std::move(database)), files_(std::move(files)) {}

Result<QueryResult> Migrator::Run(std::string_view sql, const std::vector<Value>& args) {
  std::vector<Value> flat;
  auto text = conn_->dialect().Expand(sql, args, flat);
  if (!text) return std::unexpected(text.error());
  return conn_->Run(*text, flat);
}

// GET_LOCK reports a timeout after 60 seconds as a value other than 1, not as a failed statement,
// so the row has to be checked. pg_advisory_lock returns only once it holds the lock, so there a
// successful statement is enough.
Status Migrator::Lock() {
  bool mysql = conn_->Type() == EngineType::MySql;
  auto r = mysql ? Run(kMySqlLock, {MigrationLockName(database_)}) : Run(kPgLock, {MigrationLockKey(database_)});
  if (!r) return Fail(Error::WithPrefix("can't acquire lock: ", r.error()));
  if (mysql && (r->rows.empty() || r->rows.front().Int(0) != 1)) return Fail("can't acquire lock: timeout");
  return {};
}

void Migrator::Unlock() {
  // A lost session needs no unlock: the server releases its advisory locks when the session ends.
  if (conn_->Broken()) return;
  if (conn_->Type() == EngineType::MySql) {
    (void)Run(kMySqlUnlock, {MigrationLockName(database_)});
  } else {
    (void)Run(kPgUnlock, {MigrationLockKey(database_)});
  }
}

Status Migrator::EnsureTable() {
  auto r = Run(kCreateTable, {});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<Migrator::State> Migrator::Version() {
  // Creating the table first lets a fresh database read as "no version, not dirty" instead of
  // failing on a missing table.
  if (auto st = EnsureTable(); !st) return std::unexpected(st.error());
  auto r = Run(kSelectVersion, {});
  if (!r) return std::unexpected(r.error());
  State s;
  if (!r->rows.empty()) {
    s.version = r->rows.front().Int(0);
    s.dirty = r->rows.front().Bool(1);
  }
  return s;
}

Status Migrator::SetVersion(std::int64_t version, bool dirty) {
  // One row only: replace it inside a transaction so no reader sees none.
  bool mysql = conn_->Type() == EngineType::MySql;
  if (auto r = Run(mysql ? "START TRANSACTION" : "BEGIN", {}); !r) return std::unexpected(r.error());
  auto del = Run(kDeleteVersion, {});
  // A failed delete is copied into ins, which skips the insert; the check below then rolls back
  // and reports the delete's error.
  auto ins = del ? Run(kInsertVersion, {version, dirty}) : del;
  if (!del || !ins) {
    (void)Run("ROLLBACK", {});
    return std::unexpected(!del ? del.error() : ins.error());
  }
  if (auto r = Run("COMMIT", {}); !r) return std::unexpected(r.error());
  return {};
}

Status Migrator::Apply(const MigrationFile& file) {
  // The file is read before the dirty mark is set, so an unreadable file leaves the recorded state
  // untouched.
  auto text = ReadText(file.up);
  if (!text) return std::unexpected(text.error());
  // This mark is committed before the script starts. MySQL commits implicitly at most schema
  // changes, so a half-run script could not be rolled back, and the mark is what records it.
  if (auto st = SetVersion(file.version, true); !st) return st;
  // A file of white space only has nothing to send, but its version is still recorded as applied.
  bool blank = std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
  if (!blank) {
    if (auto st = conn_->ExecScript(*text); !st) {
      return Fail(Error::Wrap(fmt::format("migration {} failed: {}", file.up.filename().string(), st.error().Text()),
                              st.error()));
    }
  }
  return SetVersion(file.version, false);
}

Status Migrator::Up() {
  if (auto st = Lock(); !st) return st;
  // The lambda gathers every early return into one result, so that Unlock runs on each path once
  // the lock is held.
  auto result = [&]() -> Status {
    auto state = Version();
    if (!state) return std::unexpected(state.error());
    if (state->dirty) {
      return Fail(fmt::format("Dirty database version {}. Fix and force version.", state->version.value_or(0)));
    }
    bool applied = false;
    for (const auto& f : files_) {
      // The recorded version is a high-water mark: with 3 recorded, files 1 to 3 are skipped, even
      // a 2 added later, and 4 runs. The state is not read again inside the loop, so files_ must
      // be in ascending order for the last version written to be the highest.
      if (f.up.empty() || (state->version && f.version <= *state->version)) continue;
      if (auto st = Apply(f); !st) return st;
      applied = true;
    }
    if (!applied) return Fail(Error(std::string(kNoChange), std::string(kNoChange)));
    return {};
  }();
  Unlock();
  return result;
}

}  // namespace tools::db
