#pragma once
// What the scripts answer. Every script replies with a flat array of
// name/value pairs ({"moved", 3, "expired", 0}); each reply below lists the
// names it reads once, in its Read function. A name that is missing or a
// value of the wrong type fails the call with an error that names the script
// and the field, never as a silent zero.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/redis_reply.h"
#include "tools/taskqueue/task.h"

namespace tools::taskqueue {

// Reads the values of one reply by name. A failed read is kept (the first
// one) and later reads do nothing, so a Read function needs no checks.
class ReplyReader {
 public:
  // Fails unless `reply` is an array of name/value pairs.
  static framework::errors::Result<ReplyReader> Of(std::string_view script, tools::db::RedisReply reply);

  bool Has(std::string_view name) const { return IndexOf(name) < pairs_.size(); }
  // A string value.
  void operator()(std::string_view name, std::string& out);
  // An integer value.
  void operator()(std::string_view name, std::int64_t& out);
  void operator()(std::string_view name, int& out);
  // An integer value 0 or 1.
  void operator()(std::string_view name, bool& out);

  // Fails the reply for its field `name`, unless it failed already.
  void Invalid(std::string_view name, std::string_view why);
  // Ok, or the first failure.
  framework::errors::Status Check() const { return status_; }

 private:
  ReplyReader(std::string_view script, std::vector<tools::db::RedisReply> pairs)
      : script_(script), pairs_(std::move(pairs)) {}
  // The index of the named value; past the end when there is none.
  size_t IndexOf(std::string_view name) const;
  // The named value when it has `type`; null (and failed) otherwise.
  tools::db::RedisReply* Value(std::string_view name, tools::db::RedisReply::Type type, std::string_view what);

  std::string_view script_;
  std::vector<tools::db::RedisReply> pairs_;
  framework::errors::Status status_;
};

// enqueue: false when a task of that id was stored already.
struct EnqueueReply {
  bool stored = false;
};
// dequeue, done_and_take.
struct TakeReply {
  bool done = false;         // the finished task was completed (done_and_take)
  std::optional<Task> task;  // none when nothing was pending
};
// extend.
struct ExtendReply {
  std::int64_t extended = 0;  // leases renewed
};
// done: false when the lease was no longer ours.
struct DoneReply {
  bool done = false;
};
// fail.
enum class FailOutcome { kRetry, kArchived, kStale };
struct FailReply {
  FailOutcome outcome = FailOutcome::kStale;
};
// requeue: false when the lease was no longer ours.
struct RequeueReply {
  bool requeued = false;
};
// forward.
struct ForwardReply {
  std::int64_t moved = 0;    // tasks put in pending
  std::int64_t expired = 0;  // leases that ran out
};

void Read(ReplyReader& r, EnqueueReply& v);
void Read(ReplyReader& r, TakeReply& v);
void Read(ReplyReader& r, ExtendReply& v);
void Read(ReplyReader& r, DoneReply& v);
void Read(ReplyReader& r, FailReply& v);
void Read(ReplyReader& r, RequeueReply& v);
void Read(ReplyReader& r, ForwardReply& v);

// The reply of `script` read into a Reply.
template <typename Reply>
framework::errors::Result<Reply> DecodeReply(std::string_view script, tools::db::RedisReply reply) {
  auto reader = ReplyReader::Of(script, std::move(reply));
  if (!reader) return framework::errors::Fail(reader.error());
  Reply out;
  Read(*reader, out);
  if (auto st = reader->Check(); !st) return framework::errors::Fail(st.error());
  return out;
}

}  // namespace tools::taskqueue
