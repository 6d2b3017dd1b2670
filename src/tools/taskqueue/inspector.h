#pragma once
// A read-only view of a queue for operators and tests: how many tasks are
// in each state, and the failed (archived) tasks with their last error.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/taskqueue/keys.h"
#include "tools/taskqueue/options.h"
#include "tools/taskqueue/task.h"

namespace tools::db {
class RedisClient;
}

namespace tools::taskqueue {

struct QueueCounts {
  std::int64_t pending = 0;    // due, waiting for a worker
  std::int64_t scheduled = 0;  // waiting for their delay
  std::int64_t retry = 0;      // failed, waiting for the next attempt
  std::int64_t active = 0;     // running under a lease
  std::int64_t archived = 0;   // failed for good
};

struct TaskInfo {
  Task task;
  std::string state;              // "pending", "scheduled", "retry", "active", "archived"
  std::string last_error;         // empty when no attempt failed
  std::int64_t failed_at_ms = 0;  // Unix ms of the last failure
};

class Inspector {
 public:
  explicit Inspector(const Options& options);
  ~Inspector();

  // One consistent snapshot of the queue's counts.
  framework::errors::Result<QueueCounts> Counts(std::string_view queue = kDefaultQueue);
  // Archived tasks, newest failure first, at most `limit`.
  framework::errors::Result<std::vector<TaskInfo>> Archived(std::string_view queue = kDefaultQueue, int limit = 100);
  // One task by id; "redis: nil" when it is unknown (completed or trimmed).
  framework::errors::Result<TaskInfo> GetTask(std::string_view id);

 private:
  Keys keys_;
  std::shared_ptr<tools::db::RedisClient> redis_;
};

}  // namespace tools::taskqueue
