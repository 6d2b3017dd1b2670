// Uploads of media files to users' cloud drives.
#include "internal/dao/dao.h"
#include "tools/db/engine.h"

namespace internal::dao {

using framework::errors::Fail;

namespace {
// Status is the literal 0, so seven columns take six bound values, in the order SaveUpload passes
// them.
constexpr std::string_view kInsertUpload =
    "INSERT INTO uploads (fsid, net_path, media_id, user_id, status, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, 0, ?, ?)";
constexpr std::string_view kUploadedMedia =
    "SELECT DISTINCT media_id FROM uploads WHERE user_id = ? AND media_id IN (?) AND deleted_at IS NULL";
}  // namespace

Status Dao::SaveUpload(model::Upload& upload) {
  auto now = Now();
  if (upload.CreatedAt == model::Time{}) upload.CreatedAt = now;
  upload.UpdatedAt = now;
  // The upsert is keyed on media_id and user_id, and status is in its update list, so saving the
  // same pair again sets it back to 0.
  std::string sql =
      std::string(kInsertUpload) + " " +
      db_->dialect().Upsert({"media_id", "user_id"}, {"fsid", "net_path", "status", "created_at", "updated_at"});
  auto id = db_->Insert(
      sql, {upload.Fsid, upload.NetPath, upload.MediaID, upload.UserId, upload.CreatedAt, upload.UpdatedAt});
  if (!id) return Fail(id.error());
  // Set only on success, while the timestamps above are changed in the caller's object even when
  // the insert fails.
  upload.ID = *id;
  return {};
}

Result<std::set<std::int64_t>> Dao::UploadedMedia(std::int64_t user_id, const std::vector<std::int64_t>& media_ids) {
  std::set<std::int64_t> out;
  // An empty list would give IN (), which MySQL rejects, so it is answered without a query.
  if (media_ids.empty()) return out;
  auto found = db_->Query(kUploadedMedia, {user_id, tools::db::Value::In(media_ids)});
  if (!found) return Fail(found.error());
  for (const auto& r : *found) out.insert(r.Int("media_id"));
  return out;
}

}  // namespace internal::dao
