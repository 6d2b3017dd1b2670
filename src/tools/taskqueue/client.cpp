/*
 * Checks an enqueue request, gives the task a fresh id and hands everything to one Redis script
 * run, so the task's hash and its place in the queue are not written by separate commands. The
 * client holds just the key names and its own connection pool, which the destructor closes.
 */
#include "tools/taskqueue/client.h"

#include <algorithm>

#include "tools/db/redis_client.h"
#include "tools/taskqueue/clock.h"
#include "tools/taskqueue/scripts.h"

namespace tools::taskqueue {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;

Client::Client(const Options& options)
    : keys_(options.prefix),
      redis_(std::make_shared<tools::db::RedisClient>(options.endpoint, tools::db::RedisOptions{})) {}

Client::~Client() { Close(); }

void Client::Close() { redis_->Close(); }

Result<std::string> Client::Enqueue(std::string_view type, std::string_view payload, std::chrono::milliseconds delay,
                                    int max_retry, std::string_view group, std::string_view queue) {
  if (type.empty()) return Fail("taskqueue: task type is empty");
  if (queue.empty()) return Fail("taskqueue: queue name is empty");
  if (max_retry < 0) return Fail("taskqueue: max retry must not be negative");
  std::string id = NewTaskId();
  // The script receives keys and arguments by position, so the order of both lists must change
  // together with the script.
  std::vector<std::string> keys{keys_.Task(id), keys_.Pending(queue), keys_.Scheduled(queue), keys_.Wake(queue)};
  std::vector<std::string> args{id,
                                std::string(type),
                                std::string(payload),
                                std::string(queue),
                                std::string(group),
                                std::to_string(max_retry),
                                std::to_string(std::max<std::int64_t>(delay.count(), 0)),
                                std::to_string(kWakeCap)};
  // The id is made once, before the first attempt, and both attempts send it; a new id for the
  // second would defeat the duplicate check. A negative delay has been raised to 0 by now, so -5
  // ms is sent as "0".
  auto r = RunScript(*redis_, EnqueueScript(), keys, args);
  // Other errors are returned without a second attempt.
  if (!r && r.error().Is(tools::db::kRedisConnection)) {
    // The script refuses an id it already stored, so sending it again after
    // a lost reply cannot make a second task.
    r = RunScript(*redis_, EnqueueScript(), keys, args);
  }
  if (!r) return Fail(Error::WithPrefix("enqueue task error: ", r.error()));
  return id;
}

}  // namespace tools::taskqueue
