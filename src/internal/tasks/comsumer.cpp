/*
 * Runs the background tasks that refresh tokens and upload shared recordings. newTaskMux builds
 * the consumer and its table from task type to handler; each handler decodes its payload, logs it
 * with the tokens left out and calls an entry of Operations. An upload task first claims its job
 * in the store, then starts one thread per media file and collects their results through a shared
 * queue, renewing the job's lease while it waits. The job's end is stored only after the last
 * result is in.
 */
#include "internal/tasks/comsumer.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "framework/broker/mask.h"
#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "internal/dao/redis_keys.h"
#include "internal/dao/task_enqueuer.h"
#include "internal/helper/helper.h"
#include "internal/protocol/session.h"
#include "internal/tasks/payload_text.h"

namespace internal::tasks {

namespace log = framework::log::plain;
using framework::errors::Fail;

namespace {

// The uploads' results: one place per media file, so no upload thread ever
// waits to deliver. Shared by the handler and every upload thread.
class ResultQueue {
 public:
  // The lock is released before the notify, so the woken handler does not run straight into a
  // mutex that is still held.
  void Put(Status result) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
    }
    cv_.notify_one();
  }
  // The next result, or nullopt when none came within `wait`.
  std::optional<Status> TakeFor(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    // The predicate covers a result put before the wait began and wake-ups without a result; the
    // queue is known to be non-empty after this line.
    if (!cv_.wait_for(lock, wait, [&] { return !results_.empty(); })) return std::nullopt;
    Status r = std::move(results_.front());
    results_.pop_front();
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Status> results_;
};

// One upload, its failure or its exception turned into the result.
Status UploadReporting(const decltype(Operations::upload_media)& upload, const Context& ctx, std::int64_t user,
                       const std::string& token, std::int64_t id, const std::string& path) {
  // An exception that left here would end the thread's function without a Put, and UploadFile
  // would wait for that result forever.
  try {
    return upload(ctx, user, token, id, path);
  } catch (const std::exception& e) {
    return Fail(std::string("upload failed: ") + e.what());
  } catch (...) {
    return Fail("upload failed: unknown exception");
  }
}

template <typename T>
framework::errors::Result<T> DecodePayload(const Task& task) {
  return framework::json::Decode<T>(task.payload);
}

}  // namespace

// Fills each operation the caller left empty with one that calls the helper. The lambdas hold
// their own shared pointer to the helper instead of this, so copies of them stay valid without the
// consumer. A null helper is accepted here, but then the caller must supply every operation that
// gets called.
Comsumer::Comsumer(std::shared_ptr<helper::Helper> helper, Operations ops)
    : helper_(std::move(helper)), ops_(std::move(ops)) {
  auto h = helper_;
  if (!ops_.finish_share_record) {
    ops_.finish_share_record = [h](const std::string& key, const model::ShareDatum& d, const std::string& task_id) {
      return h->Store().FinishShareRecord(key, d, task_id);
    };
  }
  if (!ops_.renew_share_lease) {
    ops_.renew_share_lease = [h](const std::string& key, const model::ShareDatum& d, const std::string& task_id) {
      return h->Store().RenewShareLease(key, d, task_id);
    };
  }
  if (ops_.renew_lease_every <= std::chrono::milliseconds::zero()) {
    // A third of the lease leaves room for a late or failed renewal: with a lease of 90 s the
    // renewals come every 30 s. The floor of 100 ms keeps the interval above zero, since a zero
    // wait would make the result loop in UploadFile spin.
    auto lease = h ? h->Store().ShareJobLease() : dao::kShareRecordTTL;
    ops_.renew_lease_every = std::max<std::chrono::milliseconds>(lease / 3, std::chrono::milliseconds(100));
  }
  if (!ops_.claim_share_record) {
    ops_.claim_share_record = [h](const std::string& key, const model::ShareDatum& d, const std::string& task_id) {
      return h->Store().ClaimShareRecord(key, d, task_id);
    };
  }
  if (!ops_.uploaded_media) {
    ops_.uploaded_media = [h](std::int64_t user_id, const std::vector<std::int64_t>& ids) {
      return h->Store().UploadedMedia(user_id, ids);
    };
  }
  if (!ops_.refresh_baidu_token) {
    ops_.refresh_baidu_token = [h](const Context& ctx, std::int64_t user_id, const std::string& refresh_token) {
      return h->RefershBaiduToken(ctx, user_id, refresh_token);
    };
  }
  if (!ops_.refresh_basic_token) {
    ops_.refresh_basic_token = [h](const Context& ctx, const std::string& token, const std::string& basic_token) {
      return h->RefreshTokenByUsToken(ctx, token, basic_token);
    };
  }
  if (!ops_.upload_media) {
    ops_.upload_media = [h](const Context& ctx, std::int64_t user_id, const std::string& access_token,
                            std::int64_t media_id, const std::string& path) {
      return h->UploadMedia(ctx, user_id, access_token, media_id, path);
    };
  }
  if (!ops_.spawn) ops_.spawn = framework::middleware::StartDetached;
}

Status Comsumer::RefreshBaiduToken(const Context& ctx, const Task& task) {
  auto payload = DecodePayload<protocol::RefreshTokenPayload>(task);
  // A payload that does not decode has no record for PayloadText to print, so its raw text is
  // logged through MaskSecrets instead.
  if (!payload) {
    log::Infof("refresh token: {}", framework::broker::MaskSecrets(task.payload));
    return Fail(payload.error());
  }
  log::Infof("refresh token: {}", PayloadText(*payload));
  return ops_.refresh_baidu_token(ctx, payload->UserId, payload->RefreshToken);
}

Status Comsumer::RefreshBasicToken(const Context& ctx, const Task& task) {
  auto payload = DecodePayload<protocol::SiteLoginResponse>(task);
  if (!payload) {
    log::Infof("refresh basic token: {}", framework::broker::MaskSecrets(task.payload));
    return Fail(payload.error());
  }
  log::Infof("refresh basic token: {}", PayloadText(*payload));
  return ops_.refresh_basic_token(ctx, payload->Token, payload->User.BasicToken);
}

// Takes a job from queued to done or failed. A payload that is not queued, or a job the claim
// leaves alone, ends the task with success and touches no media. A failed claim returns an error
// before any upload has started.
Status Comsumer::UploadFile(const Context& ctx, const Task& task) {
  auto decoded = DecodePayload<model::ShareDatum>(task);
  if (!decoded) {
    log::Infof("upload file: {}", framework::broker::MaskSecrets(task.payload));
    return Fail(decoded.error());
  }
  model::ShareDatum datum = std::move(*decoded);
  log::Infof("upload file: {}", PayloadText(datum));
  if (datum.Status != model::kShareQueued) return {};
  const std::string key = dao::ShareJobKey(datum.RecordSN, datum.UserId);

  // One task at a time uploads a job, and a finished job stays finished: a
  // failure is final for its job.
  auto claimed = ops_.claim_share_record(key, datum, task.id);
  if (!claimed) {
    log::Errorf("save share record error: {}", claimed.error());
    return Fail(claimed.error());
  }
  if (*claimed == dao::ShareClaim::kLeft) {
    log::Infof("share job {} is not queued for this task: nothing to upload", key);
    return {};
  }
  // The claim has moved the stored job to uploading; the local copy follows, as the renewals and
  // the final store are given this datum.
  datum.Status = model::kShareUploading;

  // A task run again leaves out what its earlier run put on the drive.
  const bool rerun = task.retried > 0 || *claimed == dao::ShareClaim::kResumed;
  // A resumed claim counts as a rerun even when task.retried is 0, since an earlier run may have
  // uploaded part of the media.
  auto todo = MediaToUpload(datum, rerun);
  // Shared ownership matters at the very end: the handler can take the last result and return
  // while the thread that put it is still inside Put.
  auto results = std::make_shared<ResultQueue>();
  for (const auto& media : todo) {
    // The thread owns copies of all it uses, and reports whatever happens:
    // the handler waits for every result.
    auto started = ops_.spawn(
        [results, upload = ops_.upload_media, ctx, user = datum.UserId, token = datum.AccessToken, id = media.ID,
         path = media.Path] { results->Put(UploadReporting(upload, ctx, user, token, id, path)); });
    if (!started) results->Put(Fail(started.error()));
  }
  // Every upload is awaited, also after a failure: once the job shows its
  // end, none of its uploads still runs beside a new job of the same media.
  // Meanwhile the job's lease is renewed, so it stays "uploading" however
  // long the uploads take.
  std::optional<framework::errors::Error> failed;
  for (std::size_t taken = 0; taken < todo.size();) {
    auto r = results->TakeFor(ops_.renew_lease_every);
    if (!r) {
      // A failed or refused renewal is only logged: the uploads already run and must still be
      // awaited.
      auto renewed = ops_.renew_share_lease(key, datum, task.id);
      if (!renewed)
        log::Errorf("renew share job lease error: {}", renewed.error());
      else if (!*renewed)
        log::Warnf("share job {} is no longer uploading under this task", key);
      continue;
    }
    ++taken;
    // The first failure to arrive becomes the job's reason; later ones are counted but not kept.
    if (!*r && !failed) failed = r->error();
  }
  if (failed) {
    datum.Status = model::kShareFailed;
    // The result of Finish is dropped below, so the task reports the upload's failure even when
    // storing the end fails too.
    datum.Reason = failed->Text();
    (void)Finish(key, datum, task.id);
    return Fail(*failed);
  }
  datum.Status = model::kShareDone;
  return Finish(key, datum, task.id);
}

// An error from the store fails the task. A job that was replaced is no error: the newer job's
// record stays as it is and the task succeeds.
Status Comsumer::Finish(const std::string& key, const model::ShareDatum& datum, const std::string& task_id) const {
  auto stored = ops_.finish_share_record(key, datum, task_id);
  if (!stored) return Fail(stored.error());
  if (!*stored) log::Warnf("share job {} was replaced meanwhile: its end is not stored", key);
  return {};
}

// A first run takes the list as it is, without asking the store. A rerun drops the media that have
// an upload row and keeps the order of the others: of 11, 12 and 13 with 12 uploaded, 11 and 13
// remain.
std::vector<model::SimpleMedia> Comsumer::MediaToUpload(const model::ShareDatum& datum, bool rerun) const {
  if (!rerun || datum.Medias.empty()) return datum.Medias;
  std::vector<std::int64_t> ids;
  ids.reserve(datum.Medias.size());
  for (const auto& m : datum.Medias) ids.push_back(m.ID);
  auto uploaded = ops_.uploaded_media(datum.UserId, ids);
  // When the rows cannot be read, the whole list is uploaded again: a repeated upload is accepted,
  // a file left out is not.
  if (!uploaded) {
    log::Errorf("read uploaded media error: {}", uploaded.error());
    return datum.Medias;
  }
  std::vector<model::SimpleMedia> todo;
  for (const auto& m : datum.Medias) {
    if (!uploaded->contains(m.ID)) todo.push_back(m);
  }
  return todo;
}

std::shared_ptr<Comsumer> newTaskMux(std::shared_ptr<helper::Helper> helper, Operations ops) {
  auto c = std::make_shared<Comsumer>(std::move(helper), std::move(ops));
  // The table lives inside the consumer, so its entries refer to it weakly;
  // whoever registers them with a queue keeps the consumer alive.
  std::weak_ptr<Comsumer> weak = c;
  auto bind = [weak](Status (Comsumer::*h)(const Context&, const Task&)) -> tools::taskqueue::Handler {
    return [weak, h](const Context& ctx, const Task& t) -> Status {
      // The locked pointer keeps the consumer alive until the handler returns, even if its last
      // other owner lets go meanwhile.
      auto self = weak.lock();
      if (!self) return Fail("task consumer is gone");
      return ((*self).*h)(ctx, t);
    };
  };
  c->mux_ = {
      {std::string(dao::kTaskUserBaiduRefreshToken), bind(&Comsumer::RefreshBaiduToken)},
      {std::string(dao::kTaskUserBaiduUploadFile), bind(&Comsumer::UploadFile)},
      {std::string(dao::kTaskUserBasicRefreshToken), bind(&Comsumer::RefreshBasicToken)},
  };
  return c;
}

}  // namespace internal::tasks
