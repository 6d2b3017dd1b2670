/*
 * Opens, hands out and closes one process-wide MySQL pool. Opening connects without a database to
 * create the configured one, then connects again with it, publishes that pool, runs the upgrade
 * scripts and starts the backup loop. init_mu is held for the whole of an opening or closing, mu
 * just while the pointer is read or changed; where both are needed, init_mu is taken first.
 */
#include "framework/middleware/db/db.h"

#include <mutex>
#include <thread>

#include "framework/middleware/background.h"
#include "framework/middleware/db/backup.h"
#include "framework/middleware/db/upgrade.h"
#include "framework/utils/log/log.h"

namespace framework::middleware::db {

using errors::Fail;
using errors::Status;

namespace {

// The process-wide handle and the account in use.
struct Layer {
  std::mutex init_mu;  // serialises opening and closing
  std::mutex mu;       // guards db: upgrade scripts read it while opening
  std::shared_ptr<Pool> db;
  std::string user;
  std::string password;
};
Layer& TheLayer() {
  static Layer* l = new Layer();  // threads may outlive static destruction
  return *l;
}

// Opens a pool of at most 64 sessions. Pool::Open tries the first one at once, so a wrong account
// or database shows here and not at the first statement. An empty database name connects without a
// default database.
errors::Result<std::shared_ptr<Pool>> Connect(const Conf& c, const std::string& database) {
  auto pool = Pool::Open(PoolParams{c.Socket, c.Username, c.Password, database, 64});
  if (!pool) {
    log::Errorf("{}, err:{}", fmt::format("{} connect to mysql db failed", kTag), pool.error().Text());
  }
  return pool;
}

void StartBackup(const Conf& c) {
  // The settings are copied into the closures, because the loop's thread outlives the caller's
  // Conf.
  DumpParams params{c.BackupDir, c.Database, c.Username, c.Password, c.Socket};
  auto dump = [params] { (void)Dump(params); };
  std::string database = c.Database;
  // The loop runs for the life of the process: its stop flag is never set.
  auto loop = [database, dump] {
    tools::StopFlag never;
    BackupLoop(database, BackupSchedule{}, never, dump);
  };
  if (auto started = StartDetached(loop); !started)
    log::Errorf("{} backup {} failed, {}", kTag, database, started.error());
}

Status mysqlInit(const Conf& c) {
  Layer& l = TheLayer();
  l.user = c.Username;
  l.password = c.Password;

  auto first = Connect(c, "");
  if (!first) return std::unexpected(first.error());
  log::Infof("{} connect to mysql db success", kTag);
  const std::string create = "CREATE DATABASE IF NOT EXISTS " + QuoteIdentifier(c.Database) +
                             " DEFAULT CHARACTER SET utf8 DEFAULT COLLATE utf8_general_ci";
  // A failure is a warning: the account may lack the right to create databases while the database
  // already exists. The second connect decides.
  if (auto st = (*first)->Exec(create); !st) {
    log::Warnf("{} init create database {} with user {} failed, {}", kTag, c.Database, c.Username, st.error().Text());
  }
  if (auto st = (*first)->Close(); !st) {
    log::Errorf("{} init close mysql failed, err:{}", kTag, st.error().Text());
    return st;
  }

  auto pool = Connect(c, c.Database);
  if (!pool) return std::unexpected(pool.error());
  {
    // This scope must release mu before the upgrade, since a script calling DB() on this thread
    // would otherwise lock it twice.
    std::lock_guard lock(l.mu);
    l.db = *pool;
  }

  if (c.Upgrade) {
    upgrade u(c.Upgrade);
    c.Upgrade->InitUpgradeScript(u.AddFn());
    u.run();
  }
  if (c.Backup) StartBackup(c);
  return {};
}

}  // namespace

Status Init(const Conf& conf) {
  Layer& l = TheLayer();
  std::lock_guard init(l.init_mu);
  // With a handle open, a further call succeeds without looking at conf.
  if (DB()) return {};
  if (conf.Database.find('\0') != std::string::npos) return Fail("database name holds a NUL byte");
  return mysqlInit(conf);
}

Status CloseConn() {
  Layer& l = TheLayer();
  std::lock_guard init(l.init_mu);
  std::shared_ptr<Pool> db;
  {
    std::lock_guard lock(l.mu);
    // From here DB() answers null. Closing happens outside mu so that callers of DB() need not
    // wait for it; those who still hold the pool keep the object, but its statements fail as
    // closed.
    db = std::move(l.db);
  }
  if (!db) return {};
  return db->Close();
}

std::shared_ptr<Pool> DB() {
  Layer& l = TheLayer();
  std::lock_guard lock(l.mu);
  return l.db;
}

}  // namespace framework::middleware::db
