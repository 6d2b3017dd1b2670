// Uploads of a course's media to the user's cloud drive: the start and the
// progress of an upload job, the choice of media and the upload of one file.
#include <fmt/format.h>

#include "framework/tools/split.h"
#include "framework/utils/log/log.h"
#include "internal/helper/helper.h"
#include "internal/helper/media_path.h"
#include "internal/helper/session_user.h"

namespace internal::helper {

using framework::errors::Fail;
namespace log = framework::log;

namespace {

std::string ShareKey(const std::string& record_sn, std::int64_t user_id) {
  return fmt::format("course:share:{}:{}", record_sn, user_id);
}

// "/Quarnis" joined with the folder holding the file and the file's name.
std::string DrivePath(const std::string& local_path) {
  auto parts = framework::tools::Split(local_path, "/");
  if (parts.size() < 2) return "/Quarnis";
  return "/Quarnis/" + parts[parts.size() - 2] + "/" + parts.back();
}

// A job whose upload task could not be queued is stored as failed, so the
// user sees why and can start again instead of waiting for its expiry.
void MarkFailed(dao::Dao& store, const std::string& key, model::ShareDatum& job,
                const framework::errors::Error& cause) {
  log::plain::Errorf("create upload task failed, err: {}", cause);
  job.Status = model::kShareFailed;
  job.Reason = cause.Text();
  if (auto saved = store.SaveShareRecord(key, job); !saved) {
    log::plain::Errorf("save share record failed, err: {}", saved.error());
  }
}

}  // namespace

model::ShareDatum Helper::medias2ShareDatum(const tools::api::Context&, const std::string& access_token,
                                            const std::vector<model::Media>& medias) const {
  model::ShareDatum datum;
  datum.Status = model::kShareQueued;
  for (const auto& m : medias) {
    bool missing = m.Uploads.empty();
    for (const auto& up : m.Uploads) {
      if (missing) break;
      if (up.Fsid.empty()) {
        missing = true;
        break;
      }
      auto meta = drive_.FileExists(tools::request::Context::Background(), access_token, up.Fsid);
      if (!meta) {
        log::plain::Errorf("check file exists failed, err: {}", meta.error());
        missing = true;
      } else if (meta->List.empty()) {
        missing = true;
      }
    }
    if (missing) datum.Medias.push_back({m.ID, m.Path});
  }
  return datum;
}

Result<protocol::ShareRecordResp> Helper::ShareCourse(const tools::api::Context& c,
                                                      const protocol::ShareRecordReq& req) const {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  const std::int64_t user_id = (*user)->ID;
  // Looked up first, but a missing binding only matters once a new job is needed.
  auto token = store_.GetBaiduToken(user_id);

  std::string key = ShareKey(req.RecordID, user_id);
  std::optional<model::ShareDatum> stored;
  if (auto st = store_.GetShareRecord(key, stored); st && stored) {
    protocol::ShareRecordResp resp;
    resp.Status = stored->Status;
    resp.Reason = stored->Reason;
    return resp;
  }

  auto course = store_.RecordDetailWithUpload(user_id, req.RecordID);
  if (!course) return Fail(course.error());
  if (!token) return Fail(token.error());

  model::ShareDatum job = medias2ShareDatum(c, token->AccessToken, course->Medias);
  job.AccessToken = token->AccessToken;
  job.RecordSN = course->SN;
  job.UserId = user_id;
  job.Status = model::kShareQueued;

  protocol::ShareRecordResp resp;
  if (job.Medias.empty()) {
    resp.Status = model::kShareDone;
    return resp;
  }
  if (auto st = store_.SaveShareRecord(key, job); !st) return Fail(st.error());

  // The enqueue runs on its own thread with its own copies: the request may
  // be over by the time it runs.
  dao::Dao* store = &store_;
  auto started = spawn_([store, key, job]() mutable {
    if (auto st = store->CreateUploadTask(job); !st) MarkFailed(*store, key, job, st.error());
  });
  if (!started) {
    MarkFailed(store_, key, job, started.error());
    resp.Status = job.Status;
    resp.Reason = job.Reason;
    return resp;
  }
  resp.Status = model::kShareQueued;
  return resp;
}

Result<protocol::ShareRecordResp> Helper::ShareStatus(const tools::api::Context& c,
                                                      const protocol::RecordIDRequest& req) const {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  std::optional<model::ShareDatum> stored;
  if (auto st = store_.GetShareRecord(ShareKey(req.RecordID, (*user)->ID), stored); !st) return Fail(st.error());
  protocol::ShareRecordResp resp;
  if (!stored) return resp;
  resp.Status = stored->Status;
  resp.Reason = stored->Reason;
  if (resp.Status == model::kShareDone) {
    auto course = store_.RecordDetailWithUpload((*user)->ID, req.RecordID);
    if (!course) return Fail(course.error());
    for (const auto& m : course->Medias) {
      for (const auto& up : m.Uploads) {
        if (!resp.Path.empty()) resp.Path += "，";
        resp.Path += up.NetPath;
      }
    }
  }
  return resp;
}

Status Helper::UploadMedia(const tools::request::Context& ctx, std::int64_t user_id, const std::string& access_token,
                           std::int64_t media_id, const std::string& local_path) const {
  auto resolved = MediaInsideRoot(Ftp().Path(), local_path);
  if (!resolved) return Fail(resolved.error());
  auto created = drive_.UploadFile(ctx, access_token, *resolved, DrivePath(local_path));
  if (!created) return Fail(created.error());
  model::Upload upload;
  upload.MediaID = media_id;
  upload.UserId = user_id;
  upload.Fsid = std::to_string(created->FsId);
  upload.NetPath = created->Path;
  return store_.SaveUpload(upload);
}

}  // namespace internal::helper
