#include "internal/dao/dao.h"

#include <mutex>

#include "framework/utils/log/log.h"
#include "internal/dao/queue_client.h"
#include "tools/db/engine.h"
#include "tools/db/redis_client.h"

namespace internal::dao {

namespace log = framework::log;
using framework::errors::Error;
using framework::errors::Fail;

Dao::Dao(std::shared_ptr<tools::db::Engine> db, std::shared_ptr<tools::db::RedisClient> rdb,
         std::shared_ptr<TaskEnqueuer> queue, DaoOptions options)
    : db_(std::move(db)), rdb_(std::move(rdb)), queue_(std::move(queue)), options_(std::move(options)) {}

Status Dao::Close() {
  rdb_->Close();
  return db_->Close();
}

std::string Dao::BackupPath() const {
  auto name = db_->LatestBackupPath();
  return name ? *name : std::string();
}

Result<CredentialCipher*> Dao::Cipher() {
  // Loaded on first use, so a key file that cannot be made only fails the
  // device operations that need it.
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (!options_.cipher) {
    auto c = CredentialCipher::FromKeyFile(CredentialKeyFilePath());
    if (!c) return Fail(c.error());
    options_.cipher = *c;
  }
  return options_.cipher.get();
}

namespace {
std::once_flag g_once;
Dao* g_dao = nullptr;  // never freed: lives as long as the process
}  // namespace

void InitDao(std::string_view sql_key, std::string_view redis_key) {
  std::call_once(g_once, [&] {
    auto db = tools::db::NewEngine(sql_key);
    if (!db) log::plain::Panicf("new db client error: {}", db.error());
    auto rdb = tools::db::NewRedisClient(redis_key);
    if (!rdb) log::plain::Panicf("new redis client error: {}", rdb.error());
    auto queue = NewQueueClient(redis_key);
    if (!queue) log::plain::Panicf("new redis client error: {}", queue.error());
    g_dao = new Dao(std::move(*db), std::move(*rdb), std::move(*queue), DaoOptions{});
  });
}

Dao* GetDao() { return g_dao; }

}  // namespace internal::dao
