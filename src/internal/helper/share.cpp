// Uploads of a course's media to the user's cloud drive: the start and the
// progress of an upload job, the choice of media and the upload of one file.
#include "framework/tools/split.h"
#include "framework/utils/log/log.h"
#include "internal/dao/redis_keys.h"
#include "internal/helper/course_reach.h"
#include "internal/helper/helper.h"
#include "internal/helper/media_path.h"
#include "internal/helper/session_user.h"

namespace internal::helper {

using framework::errors::Fail;
namespace log = framework::log;

namespace {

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

model::ShareDatum RecordHelper::medias2ShareDatum(const tools::api::Context&, const std::string& access_token,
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

namespace {
protocol::ShareRecordResp StatusOf(const model::ShareDatum& job) {
  protocol::ShareRecordResp resp;
  resp.Status = job.Status;
  resp.Reason = job.Reason;
  return resp;
}
}  // namespace

Result<protocol::ShareRecordResp> RecordHelper::ShareCourse(const tools::api::Context& c,
                                                            const protocol::ShareRecordReq& req) const {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  if (auto st = CheckCourseReach(store_, c, req.RecordID); !st) return Fail(st.error());
  const std::int64_t user_id = (*user)->ID;
  // Looked up first, but a missing binding only matters once a new job is needed.
  auto token = store_.GetBaiduToken(user_id);

  // The job is keyed by the course's serial number as stored, the one the
  // upload task reports under, whatever spelling found the course.
  auto course = store_.RecordDetailWithUpload(user_id, req.RecordID);
  if (!course) return Fail(course.error());
  const std::string key = dao::ShareJobKey(course->SN, user_id);
  std::optional<model::ShareDatum> stored;
  if (auto st = store_.GetShareRecord(key, stored); st && stored) return StatusOf(*stored);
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
  auto created = store_.CreateShareRecord(key, job);
  if (!created) return Fail(created.error());
  if (!*created) {
    // A concurrent call made the job first: answer it, queue nothing.
    if (auto st = store_.GetShareRecord(key, stored); !st) return Fail(st.error());
    return stored ? StatusOf(*stored) : StatusOf(job);
  }

  // The enqueue runs on its own thread with its own copies: the request may
  // be over by the time it runs.
  dao::Dao* store = &store_;
  auto started = spawn_([store, key, job]() mutable {
    if (auto st = store->CreateUploadTask(job); !st) MarkFailed(*store, key, job, st.error());
  });
  if (!started) {
    MarkFailed(store_, key, job, started.error());
    return StatusOf(job);
  }
  resp.Status = model::kShareQueued;
  return resp;
}

Result<protocol::ShareRecordResp> RecordHelper::ShareStatus(const tools::api::Context& c,
                                                            const protocol::RecordIDRequest& req) const {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  if (auto st = CheckCourseReach(store_, c, req.RecordID); !st) return Fail(st.error());
  protocol::ShareRecordResp resp;
  // The course's stored serial number names the job; no course, no job.
  auto course = store_.RecordDetail(req.RecordID);
  if (!course) {
    if (course.error().Is(dao::kRecordNotFound)) return resp;
    return Fail(course.error());
  }
  std::optional<model::ShareDatum> stored;
  if (auto st = store_.GetShareRecord(dao::ShareJobKey(course->SN, (*user)->ID), stored); !st) {
    return Fail(st.error());
  }
  if (!stored) return resp;
  resp = StatusOf(*stored);
  if (resp.Status == model::kShareDone) {
    auto uploaded = store_.RecordDetailWithUpload((*user)->ID, course->SN);
    if (!uploaded) return Fail(uploaded.error());
    for (const auto& m : uploaded->Medias) {
      for (const auto& up : m.Uploads) {
        if (!resp.Path.empty()) resp.Path += "，";
        resp.Path += up.NetPath;
      }
    }
  }
  return resp;
}

Status RecordHelper::UploadMedia(const tools::request::Context& ctx, std::int64_t user_id,
                                 const std::string& access_token, std::int64_t media_id,
                                 const std::string& local_path) const {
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
