/*
 * Turns the raw array a Lua script returns into a typed reply struct. The shape is checked once
 * when the reader is built, so later lookups can step over the names two at a time. Each Read
 * overload pulls its fields through the typed call operators, which share one lookup and type
 * check. A failure sticks in the reader's status and leaves the output untouched, so the struct is
 * only meaningful once Check has passed, as DecodeReply ensures.
 */
#include "tools/taskqueue/replies.h"

#include <fmt/format.h>

#include <limits>

namespace tools::taskqueue {

using framework::errors::Fail;
using framework::errors::Result;
using tools::db::RedisReply;

// An empty array passes, since zero is even; each lookup in it then finds nothing. The reader
// keeps `script` as a view, so the name must outlive it.
Result<ReplyReader> ReplyReader::Of(std::string_view script, RedisReply reply) {
  auto bad = [&] {
    return Fail(fmt::format("taskqueue: reply of script \"{}\" is not a list of name/value pairs", script));
  };
  if (reply.type != RedisReply::Type::Array || reply.elements.size() % 2 != 0) return bad();
  for (size_t i = 0; i < reply.elements.size(); i += 2) {
    if (reply.elements[i].type != RedisReply::Type::String) return bad();
  }
  return ReplyReader(script, std::move(reply.elements));
}

// Values sit one past their names: in {"moved", 3, "expired", 0}, "expired" is found at 2 and
// gives 3, while an unknown name gives 4, the size.
size_t ReplyReader::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < pairs_.size(); i += 2) {
    if (pairs_[i].str == name) return i + 1;
  }
  return pairs_.size();
}

void ReplyReader::Invalid(std::string_view name, std::string_view why) {
  if (status_) status_ = Fail(fmt::format("taskqueue: reply of script \"{}\": field \"{}\" {}", script_, name, why));
}

RedisReply* ReplyReader::Value(std::string_view name, RedisReply::Type type, std::string_view what) {
  if (!status_) return nullptr;
  size_t i = IndexOf(name);
  if (i >= pairs_.size()) {
    Invalid(name, "missing");
    return nullptr;
  }
  if (pairs_[i].type != type) {
    Invalid(name, fmt::format("is not {}", what));
    return nullptr;
  }
  return &pairs_[i];
}

void ReplyReader::operator()(std::string_view name, std::string& out) {
  // Moves the text out of the stored pair, so read each string field once; the names stay intact
  // for Has.
  if (auto* v = Value(name, RedisReply::Type::String, "a string")) out = std::move(v->str);
}

void ReplyReader::operator()(std::string_view name, std::int64_t& out) {
  if (auto* v = Value(name, RedisReply::Type::Integer, "an integer")) out = v->integer;
}

void ReplyReader::operator()(std::string_view name, int& out) {
  auto* v = Value(name, RedisReply::Type::Integer, "an integer");
  if (v == nullptr) return;
  // Checked before narrowing: 2147483648 fails here where int has 32 bits, instead of wrapping to
  // a negative number.
  if (v->integer < std::numeric_limits<int>::min() || v->integer > std::numeric_limits<int>::max()) {
    Invalid(name, "is out of range");
    return;
  }
  out = static_cast<int>(v->integer);
}

void ReplyReader::operator()(std::string_view name, bool& out) {
  auto* v = Value(name, RedisReply::Type::Integer, "0 or 1");
  if (v == nullptr) return;
  if (v->integer != 0 && v->integer != 1) {
    Invalid(name, "is not 0 or 1");
    return;
  }
  out = v->integer == 1;
}

void Read(ReplyReader& r, EnqueueReply& v) { r("stored", v.stored); }

void Read(ReplyReader& r, TakeReply& v) {
  r("done", v.done);
  // Has leaves the status alone, whereas reading an absent "id" would fail the whole reply.
  if (!r.Has("id")) return;  // nothing was pending
  Task& t = v.task.emplace();
  r("id", t.id);
  r("type", t.type);
  r("payload", t.payload);
  r("queue", t.queue);
  r("group", t.group);
  r("max_retry", t.max_retry);
  r("retried", t.retried);
}

void Read(ReplyReader& r, ExtendReply& v) { r("extended", v.extended); }

void Read(ReplyReader& r, DoneReply& v) { r("done", v.done); }

void Read(ReplyReader& r, FailReply& v) {
  std::string outcome;
  r("outcome", outcome);
  if (!r.Check()) return;
  if (outcome == "retry") {
    v.outcome = FailOutcome::kRetry;
  } else if (outcome == "archived") {
    v.outcome = FailOutcome::kArchived;
  } else if (outcome == "stale") {
    v.outcome = FailOutcome::kStale;
  } else {
    // Failing here keeps an unknown outcome from passing as the default kStale.
    r.Invalid("outcome", fmt::format("has the unknown value \"{}\"", outcome));
  }
}

void Read(ReplyReader& r, RequeueReply& v) { r("requeued", v.requeued); }

void Read(ReplyReader& r, ForwardReply& v) {
  r("moved", v.moved);
  r("expired", v.expired);
}

}  // namespace tools::taskqueue
