#include "internal/dao/queue_client.h"

namespace internal::dao {

namespace {
// Stands in until the task queue's client is part of the program: every
// enqueue fails with a clear error instead of being lost silently.
class UnavailableQueue : public TaskEnqueuer {
 public:
  framework::errors::Status Enqueue(std::string_view, std::string_view, std::chrono::milliseconds, int,
                                    std::string_view) override {
    return framework::errors::Fail("task queue client not available");
  }
};
}  // namespace

framework::errors::Result<std::shared_ptr<TaskEnqueuer>> NewQueueClient(std::string_view) {
  return std::make_shared<UnavailableQueue>();
}

}  // namespace internal::dao
