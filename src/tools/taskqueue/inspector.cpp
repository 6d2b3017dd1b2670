/*
 * Reads queue state from Redis with plain commands and turns the replies into structs, changing
 * nothing. Counts takes all five sizes in one transaction, while Archived first lists ids and then
 * loads each through GetTask, so a task can vanish between those steps. All calls share a small
 * connection pool that the destructor closes.
 */
#include "tools/taskqueue/inspector.h"

#include <charconv>

#include "tools/db/redis_client.h"

namespace tools::taskqueue {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using tools::db::RedisReply;

namespace {

// Text that is empty, not a number or out of range gives 0; "12ab" gives 12.
std::int64_t ToInt64(std::string_view s) {
  std::int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

Inspector::Inspector(const Options& options)
    : keys_(options.prefix),
      redis_(std::make_shared<tools::db::RedisClient>(options.endpoint, tools::db::RedisOptions{.pool_size = 2})) {}

Inspector::~Inspector() { redis_->Close(); }

Result<QueueCounts> Inspector::Counts(std::string_view queue) {
  // The replies come back in command order, which must match the member order of QueueCounts used
  // below. Redis reports 0 for a key that does not exist, so an unknown queue yields zeros and no
  // error.
  auto r = redis_->Transaction({{"LLEN", keys_.Pending(queue)},
                                {"ZCARD", keys_.Scheduled(queue)},
                                {"ZCARD", keys_.Retry(queue)},
                                {"ZCARD", keys_.Active(queue)},
                                {"ZCARD", keys_.Archived(queue)}});
  if (!r) return Fail(r.error());
  if (r->size() != 5) return Fail("taskqueue: unexpected reply to the counts");
  return QueueCounts{(*r)[0].integer, (*r)[1].integer, (*r)[2].integer, (*r)[3].integer, (*r)[4].integer};
}

Result<TaskInfo> Inspector::GetTask(std::string_view id) {
  auto r = redis_->Do({"HGETALL", keys_.Task(id)});
  if (!r) return Fail(r.error());
  // HGETALL answers a missing key with an empty list, not an error. It is turned into the nil
  // error here, which Archived relies on to recognise a vanished task.
  if (r->elements.empty()) return Fail(Error(std::string(tools::db::kRedisNil), std::string(tools::db::kRedisNil)));
  TaskInfo info;
  info.task.id = std::string(id);
  // The reply is a flat list of field, value, field, value. Unknown fields are ignored, and
  // missing ones keep the defaults of TaskInfo.
  for (size_t i = 0; i + 1 < r->elements.size(); i += 2) {
    const std::string& f = r->elements[i].str;
    std::string& v = r->elements[i + 1].str;
    if (f == "type")
      info.task.type = std::move(v);
    else if (f == "payload")
      info.task.payload = std::move(v);
    else if (f == "queue")
      info.task.queue = std::move(v);
    else if (f == "group")
      info.task.group = std::move(v);
    else if (f == "max_retry")
      info.task.max_retry = static_cast<int>(ToInt64(v));
    else if (f == "retried")
      info.task.retried = static_cast<int>(ToInt64(v));
    else if (f == "state")
      info.state = std::move(v);
    else if (f == "error")
      info.last_error = std::move(v);
    else if (f == "failed_at")
      info.failed_at_ms = ToInt64(v);
  }
  return info;
}

Result<std::vector<TaskInfo>> Inspector::Archived(std::string_view queue, int limit) {
  // Needed for more than speed: a limit of 0 would make the end index -1, which Redis reads as the
  // last element and so returns the whole set.
  if (limit <= 0) return std::vector<TaskInfo>{};
  // The end index is inclusive, so a limit of 100 asks for 0 to 99. The highest score, the latest
  // failure, comes first.
  auto ids = redis_->Do({"ZREVRANGE", keys_.Archived(queue), "0", std::to_string(limit - 1)});
  if (!ids) return Fail(ids.error());
  std::vector<TaskInfo> out;
  for (const auto& id : ids->elements) {
    auto t = GetTask(id.str);
    if (!t) {
      // Skipped tasks are not replaced, so the result can be shorter than the limit even when more
      // are archived.
      if (t.error().Is(tools::db::kRedisNil)) continue;  // trimmed meanwhile
      return Fail(t.error());
    }
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace tools::taskqueue
