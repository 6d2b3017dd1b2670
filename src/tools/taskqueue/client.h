#pragma once
// The enqueuing side of the task queue. It has a Redis connection pool of
// its own and connects on first use.
//
//   tools::taskqueue::Client client({endpoint, "taskqueue:"});
//   auto id = client.Enqueue("task:user:baidu:upload_file", json, 1s, 1, "netdisk:upload");
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "tools/taskqueue/keys.h"
#include "tools/taskqueue/options.h"
#include "tools/taskqueue/task.h"

namespace tools::db {
class RedisClient;
}

namespace tools::taskqueue {

class Client {
 public:
  explicit Client(const Options& options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Stores the task and answers its id. A delay of zero or less makes it
  // due at once; `max_retry` failures are retried (0: one attempt only);
  // the group is kept as a label and holds nothing back.
  framework::errors::Result<std::string> Enqueue(std::string_view type, std::string_view payload,
                                                 std::chrono::milliseconds delay, int max_retry, std::string_view group,
                                                 std::string_view queue = kDefaultQueue);

  void Close();

 private:
  Keys keys_;
  std::shared_ptr<tools::db::RedisClient> redis_;
};

}  // namespace tools::taskqueue
