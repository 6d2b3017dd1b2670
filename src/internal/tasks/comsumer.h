#pragma once
// The handlers of the three background task types, by type.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/middleware/background.h"
#include "framework/utils/errors/errors.h"
#include "internal/dao/share_claim.h"
#include "internal/model/share.h"
#include "tools/request/context.h"
#include "tools/taskqueue/task.h"

namespace internal::helper {
class Helper;
}

namespace internal::tasks {

using framework::errors::Status;
using tools::request::Context;
using tools::taskqueue::Task;

// The business operations the handlers run; empty members take the shared
// business layer's.
struct Operations {
  std::function<Status(const Context&, std::int64_t user_id, const std::string& refresh_token)> refresh_baidu_token;
  std::function<Status(const Context&, const std::string& token, const std::string& basic_token)> refresh_basic_token;
  std::function<Status(const Context&, std::int64_t user_id, const std::string& access_token, std::int64_t media_id,
                       const std::string& path)>
      upload_media;
  // Stores the job's end over the same job run by this task; answers
  // whether it did.
  std::function<framework::errors::Result<bool>(const std::string& key, const model::ShareDatum& datum,
                                                const std::string& task_id)>
      finish_share_record;
  // Renews the job's lease while this task uploads it; answers whether it did.
  std::function<framework::errors::Result<bool>(const std::string& key, const model::ShareDatum& datum,
                                                const std::string& task_id)>
      renew_share_lease;
  // How often the lease is renewed; zero: a third of the store's lease.
  std::chrono::milliseconds renew_lease_every{0};
  // Moves the job to uploading when this task may run it.
  std::function<framework::errors::Result<dao::ShareClaim>(const std::string& key, const model::ShareDatum& datum,
                                                           const std::string& task_id)>
      claim_share_record;
  // Which of the media have an upload row of the user.
  std::function<framework::errors::Result<std::set<std::int64_t>>(std::int64_t user_id,
                                                                  const std::vector<std::int64_t>& media_ids)>
      uploaded_media;
  // Starts the upload threads.
  framework::middleware::Spawner spawn;
};

class Comsumer {
 public:
  Comsumer(std::shared_ptr<helper::Helper> helper, Operations ops = {});

  Status RefreshBaiduToken(const Context& ctx, const Task& task);
  Status UploadFile(const Context& ctx, const Task& task);
  Status RefreshBasicToken(const Context& ctx, const Task& task);

  // Task type -> handler.
  const std::map<std::string, tools::taskqueue::Handler>& Mux() const { return mux_; }

 private:
  // The job's media, less those a retry finds uploaded already.
  std::vector<model::SimpleMedia> MediaToUpload(const model::ShareDatum& datum, bool rerun) const;
  // Stores the job's end; a job replaced meanwhile is only logged.
  Status Finish(const std::string& key, const model::ShareDatum& datum, const std::string& task_id) const;

  friend std::shared_ptr<Comsumer> newTaskMux(std::shared_ptr<helper::Helper> helper, Operations ops);
  std::shared_ptr<helper::Helper> helper_;
  Operations ops_;
  std::map<std::string, tools::taskqueue::Handler> mux_;
};

// The consumer with its three handlers registered by type.
std::shared_ptr<Comsumer> newTaskMux(std::shared_ptr<helper::Helper> helper, Operations ops = {});

}  // namespace internal::tasks
