#pragma once
// The task-queue client of the process, for the Redis server of a
// configuration section (same address, password and database index); it
// connects on its first enqueue.
#include <memory>

#include "framework/utils/errors/errors.h"
#include "internal/dao/task_enqueuer.h"
#include "tools/db/redis_config.h"
#include "tools/taskqueue/options.h"

namespace internal::dao {

// Where the task queue lives: the Redis server of a configuration section
// decoded whole, so the enqueuing side and the worker always agree.
framework::errors::Result<tools::taskqueue::Options> QueueOptions(const tools::db::RedisConfig& redis);

framework::errors::Result<std::shared_ptr<TaskEnqueuer>> NewQueueClient(const tools::db::RedisConfig& redis);
// A client for explicit queue options (tests give theirs a key prefix of
// their own, so they never take another process's tasks).
std::shared_ptr<TaskEnqueuer> NewQueueClient(const tools::taskqueue::Options& options);

}  // namespace internal::dao
