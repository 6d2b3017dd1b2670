/*
 * Puts the task-queue client behind the TaskEnqueuer interface, so callers hold a shared pointer
 * to the interface and never name the client's type. A Redis configuration section is first turned
 * into queue options, and both factories build the same adapter from such options. A failure to
 * make the endpoint reaches the caller before a client is constructed.
 */
#include "internal/dao/queue_client.h"

#include "tools/db/redis_config.h"
#include "tools/taskqueue/client.h"

namespace internal::dao {

using framework::errors::Error;
using framework::errors::Fail;

namespace {
class QueueClient : public TaskEnqueuer {
 public:
  explicit QueueClient(const tools::taskqueue::Options& options) : client_(options) {}
  framework::errors::Status Enqueue(std::string_view type, std::string_view payload, std::chrono::milliseconds delay,
                                    int max_retry, std::string_view group) override {
    // The id of the queued task is dropped: the caller learns only whether the enqueue succeeded.
    auto id = client_.Enqueue(type, payload, delay, max_retry, group);
    if (!id) return Fail(id.error());
    return {};
  }

 private:
  tools::taskqueue::Client client_;
};
}  // namespace

framework::errors::Result<tools::taskqueue::Options> QueueOptions(const tools::db::RedisConfig& redis) {
  auto endpoint = tools::taskqueue::NewEndpoint(redis.address, redis.password, redis.db);
  if (!endpoint) return Fail(endpoint.error());
  tools::taskqueue::Options options;
  options.endpoint = *endpoint;
  return options;
}

framework::errors::Result<std::shared_ptr<TaskEnqueuer>> NewQueueClient(const tools::db::RedisConfig& redis) {
  auto options = QueueOptions(redis);
  if (!options) return Fail(options.error());
  return std::make_shared<QueueClient>(*options);
}

std::shared_ptr<TaskEnqueuer> NewQueueClient(const tools::taskqueue::Options& options) {
  return std::make_shared<QueueClient>(options);
}

}  // namespace internal::dao
