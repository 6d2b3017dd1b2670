// Uploads of media files to users' cloud drives.
#include "internal/dao/dao.h"
#include "tools/db/engine.h"

namespace internal::dao {

using framework::errors::Fail;

namespace {
constexpr std::string_view kInsertUpload =
    "INSERT INTO uploads (fsid, net_path, media_id, user_id, status, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, 0, ?, ?)";
}  // namespace

Status Dao::SaveUpload(model::Upload& upload) {
  auto now = Now();
  if (upload.CreatedAt == model::Time{}) upload.CreatedAt = now;
  upload.UpdatedAt = now;
  std::string sql =
      std::string(kInsertUpload) + " " +
      db_->dialect().Upsert({"media_id", "user_id"}, {"fsid", "net_path", "status", "created_at", "updated_at"});
  auto id = db_->Insert(
      sql, {upload.Fsid, upload.NetPath, upload.MediaID, upload.UserId, upload.CreatedAt, upload.UpdatedAt});
  if (!id) return Fail(id.error());
  upload.ID = *id;
  return {};
}

}  // namespace internal::dao
