#include "internal/tasks/comsumer.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "framework/broker/mask.h"
#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "internal/dao/task_enqueuer.h"
#include "internal/helper/helper.h"
#include "internal/protocol/session.h"
#include "internal/tasks/payload_text.h"

namespace internal::tasks {

namespace log = framework::log::plain;
using framework::errors::Fail;

namespace {

// The uploads' results: one place per media file, so no upload thread ever
// waits to deliver. Shared by the handler and every upload thread, so a
// thread that finishes after the handler returned still has somewhere to put
// its result.
class ResultQueue {
 public:
  void Put(Status result) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
    }
    cv_.notify_one();
  }
  Status Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !results_.empty(); });
    Status r = std::move(results_.front());
    results_.pop_front();
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Status> results_;
};

template <typename T>
framework::errors::Result<T> DecodePayload(const Task& task) {
  return framework::json::Decode<T>(task.payload);
}

}  // namespace

std::string ShareKey(const std::string& record_sn, std::int64_t user_id) {
  return fmt::format("course:share:{}:{}", record_sn, user_id);
}

Comsumer::Comsumer(std::shared_ptr<helper::Helper> helper, Operations ops)
    : helper_(std::move(helper)), ops_(std::move(ops)) {
  auto h = helper_;
  if (!ops_.save_share_record) {
    ops_.save_share_record = [h](const std::string& key, const model::ShareDatum& d) {
      return h->Store().SaveShareRecord(key, d);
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

Status Comsumer::UploadFile(const Context& ctx, const Task& task) {
  auto decoded = DecodePayload<model::ShareDatum>(task);
  if (!decoded) {
    log::Infof("upload file: {}", framework::broker::MaskSecrets(task.payload));
    return Fail(decoded.error());
  }
  model::ShareDatum datum = std::move(*decoded);
  log::Infof("upload file: {}", PayloadText(datum));
  const std::string key = ShareKey(datum.RecordSN, datum.UserId);
  if (datum.Status != model::kShareQueued) return {};

  datum.Status = model::kShareUploading;
  if (auto st = ops_.save_share_record(key, datum); !st) log::Errorf("save share record error: {}", st.error());

  auto results = std::make_shared<ResultQueue>();
  for (const auto& media : datum.Medias) {
    // The thread owns copies of all it uses: it may outlive this call.
    auto started = ops_.spawn([results, upload = ops_.upload_media, ctx, user = datum.UserId, token = datum.AccessToken,
                               id = media.ID, path = media.Path] { results->Put(upload(ctx, user, token, id, path)); });
    if (!started) results->Put(Fail(started.error()));
  }
  for (std::size_t i = 0; i < datum.Medias.size(); ++i) {
    Status r = results->Take();
    if (!r) {
      datum.Status = model::kShareFailed;
      datum.Reason = r.error().Text();
      (void)ops_.save_share_record(key, datum);
      return r;
    }
  }
  datum.Status = model::kShareDone;
  return ops_.save_share_record(key, datum);
}

std::shared_ptr<Comsumer> newTaskMux(std::shared_ptr<helper::Helper> helper, Operations ops) {
  auto c = std::make_shared<Comsumer>(std::move(helper), std::move(ops));
  // The table lives inside the consumer, so its entries refer to it weakly;
  // whoever registers them with a queue keeps the consumer alive.
  std::weak_ptr<Comsumer> weak = c;
  auto bind = [weak](Status (Comsumer::*h)(const Context&, const Task&)) -> tools::taskqueue::Handler {
    return [weak, h](const Context& ctx, const Task& t) -> Status {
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
