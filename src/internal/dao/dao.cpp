#include "internal/dao/dao.h"

#include <filesystem>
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

namespace {
constexpr std::string_view kCountSealedDevices =
    "SELECT COUNT(*) AS n FROM devices WHERE username LIKE 'enc:v1:%' OR password LIKE 'enc:v1:%'";
}  // namespace

Result<CredentialCipher*> Dao::Cipher() {
  // Loaded on first use, so a key file that cannot be made only fails the
  // device operations that need it.
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (!options_.cipher) {
    const auto& path = options_.key_file;
    std::error_code ec;
    bool missing = !path.empty() && !std::filesystem::exists(path, ec) && !ec;
    auto c = CredentialCipher::FromKeyFile(path);
    if (!c) return Fail(c.error());
    if (missing) WarnIfSealedRowsOrphaned(path);
    options_.cipher = *c;
  }
  return options_.cipher.get();
}

void Dao::WarnIfSealedRowsOrphaned(const std::filesystem::path& key_file) {
  // The new key cannot open values sealed under the lost one; they are left
  // untouched so that restoring the file brings them back.
  if (!db_) return;
  auto row = db_->QueryRow(kCountSealedDevices, {});
  if (!row) {
    log::plain::Errorf("credential key file {} was missing; counting sealed device logins failed: {}",
                       key_file.string(), row.error());
    return;
  }
  std::int64_t n = *row ? (**row).Int("n") : 0;
  if (n == 0) return;
  log::plain::Errorf(
      "credential key file {} was missing and a new key was made: the stored device logins of {} devices cannot be "
      "read until it is restored (or new logins are entered)",
      key_file.string(), n);
}

Status Dao::LoadCredentialKey() {
  auto c = Cipher();
  if (!c) return Fail(c.error());
  return {};
}

namespace {
std::once_flag g_once;
Dao* g_dao = nullptr;  // never freed: lives as long as the process
}  // namespace

void InitDao(const tools::db::DatabaseConfig& sql, const tools::db::RedisConfig& redis, DaoOptions options) {
  std::call_once(g_once, [&] {
    auto db = tools::db::NewEngine(sql);
    if (!db) log::plain::Panicf("new db client error: {}", db.error());
    auto rdb = tools::db::NewRedisClient(redis);
    if (!rdb) log::plain::Panicf("new redis client error: {}", rdb.error());
    auto queue = NewQueueClient(redis);
    if (!queue) log::plain::Panicf("new redis client error: {}", queue.error());
    g_dao = new Dao(std::move(*db), std::move(*rdb), std::move(*queue), std::move(options));
    // At start, so that a lost key file is reported before any device is read.
    if (auto st = g_dao->LoadCredentialKey(); !st) log::plain::Errorf("credential key error: {}", st.error());
  });
}

Dao* GetDao() { return g_dao; }

}  // namespace internal::dao
