// The scripts' replies are read by name: a reply with every field decodes
// into its struct whatever the order, and a malformed one fails with the
// script's and the field's names. The scripts compiled in are their files.
#include "tools/taskqueue/replies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/services.h"
#include "tools/taskqueue/lua_scripts.h"

namespace {

using tools::db::RedisReply;
using tools::taskqueue::DecodeReply;
using tools::taskqueue::FailOutcome;
using tools::taskqueue::FailReply;
using tools::taskqueue::ForwardReply;
using tools::taskqueue::TakeReply;

RedisReply Reply(RedisReply::Type type) {
  RedisReply r;
  r.type = type;
  return r;
}
// The type can be changed because an error reply carries its text in str as well.
RedisReply Str(std::string s, RedisReply::Type type = RedisReply::Type::String) {
  RedisReply r = Reply(type);
  r.str = std::move(s);
  return r;
}
RedisReply Int(long long n) {
  RedisReply r = Reply(RedisReply::Type::Integer);
  r.integer = n;
  return r;
}
RedisReply Nil() { return Reply(RedisReply::Type::Nil); }
RedisReply Arr(std::vector<RedisReply> e) {
  RedisReply r = Reply(RedisReply::Type::Array);
  r.elements = std::move(e);
  return r;
}

// A complete dequeue reply: a flat list with names at even indexes and each value right after its
// name. TakenWith and TakenWithout step through it in twos, so new fields must be added as pairs.
// The payload holds a zero byte to show that text is taken by length.
std::vector<RedisReply> TakenTask() {
  return {Str("id"),      Str("0123"), Str("type"),  Str("t:x"), Str("payload"),   Str(std::string("a\0b", 3)),
          Str("queue"),   Str("low"),  Str("group"), Str("g"),   Str("max_retry"), Int(3),
          Str("retried"), Int(1),      Str("done"),  Int(1)};
}

TEST(ScriptReplies, FieldsAreReadByNameInAnyOrder) {
  auto taken = DecodeReply<TakeReply>("dequeue", Arr(TakenTask()));
  ASSERT_TRUE(taken) << taken.error().Text();
  EXPECT_TRUE(taken->done);
  ASSERT_TRUE(taken->task);
  EXPECT_EQ(taken->task->id, "0123");
  EXPECT_EQ(taken->task->type, "t:x");
  EXPECT_EQ(taken->task->payload, std::string("a\0b", 3));
  EXPECT_EQ(taken->task->queue, "low");
  EXPECT_EQ(taken->task->group, "g");
  EXPECT_EQ(taken->task->max_retry, 3);
  EXPECT_EQ(taken->task->retried, 1);

  // With nothing to take the reply has only the done flag. The missing task fields are then no
  // error, and task stays empty.
  auto idle = DecodeReply<TakeReply>("dequeue", Arr({Str("done"), Int(0)}));
  ASSERT_TRUE(idle) << idle.error().Text();
  EXPECT_FALSE(idle->done);
  EXPECT_FALSE(idle->task);

  // The two counts differ, so a mix-up of the fields would show.
  auto forward = DecodeReply<ForwardReply>("forward", Arr({Str("expired"), Int(2), Str("moved"), Int(7)}));
  ASSERT_TRUE(forward) << forward.error().Text();
  EXPECT_EQ(forward->moved, 7);
  EXPECT_EQ(forward->expired, 2);

  for (auto [text, want] : {std::pair{"retry", FailOutcome::kRetry}, std::pair{"archived", FailOutcome::kArchived},
                            std::pair{"stale", FailOutcome::kStale}}) {
    auto fail = DecodeReply<FailReply>("fail", Arr({Str("outcome"), Str(text)}));
    ASSERT_TRUE(fail) << fail.error().Text();
    EXPECT_EQ(fail->outcome, want) << text;
  }
}

// `field` set to `value` in a reply that is otherwise a taken task.
RedisReply TakenWith(const std::string& field, RedisReply value) {
  // Replaces the value after the matching name and leaves the other pairs alone. Each name occurs
  // once, so value is moved from at most once; a name that is not in the list would leave the
  // reply well-formed.
  auto e = TakenTask();
  for (size_t i = 0; i < e.size(); i += 2) {
    if (e[i].str == field) e[i + 1] = std::move(value);
  }
  return Arr(std::move(e));
}

// Drops the name together with its value. Dropping only one would make the count odd, and the
// decoder would then complain about the list's shape instead of the missing field.
RedisReply TakenWithout(const std::string& field) {
  std::vector<RedisReply> kept;
  auto e = TakenTask();
  for (size_t i = 0; i < e.size(); i += 2) {
    if (e[i].str == field) continue;
    kept.push_back(e[i]);
    kept.push_back(e[i + 1]);
  }
  return Arr(std::move(kept));
}

TEST(ScriptReplies, MalformedRepliesFailNamingTheScriptAndTheField) {
  struct Case {
    const char* what;
    RedisReply reply;
    std::string error;
  };
  // Used when the reply as a whole has the wrong shape, before a field can be named.
  const std::string pairs = "taskqueue: reply of script \"dequeue\" is not a list of name/value pairs";
  const std::string field = "taskqueue: reply of script \"dequeue\": field ";
  // The first four cases break the list itself, the rest a single field. An error reply gets the
  // same message as a plain number, without its own text. A reply that has an id but no type must
  // fail, not count as "no task". 1LL << 40 is 1099511627776, far above the 2147483647 a 32-bit
  // int holds, so it must be refused and not cut down.
  const Case cases[] = {
      {"a number", Int(1), pairs},
      {"an odd count", Arr({Str("done"), Int(0), Str("id")}), pairs},
      {"a name that is no string", Arr({Int(1), Int(0)}), pairs},
      {"an error", Str("ERR", RedisReply::Type::Error), pairs},
      {"no done", TakenWithout("done"), field + "\"done\" missing"},
      {"a task without its type", TakenWithout("type"), field + "\"type\" missing"},
      {"a count as text", TakenWith("max_retry", Str("3")), field + "\"max_retry\" is not an integer"},
      {"a text as a number", TakenWith("queue", Int(3)), field + "\"queue\" is not a string"},
      {"a nil text", TakenWith("payload", Nil()), field + "\"payload\" is not a string"},
      {"a flag of 2", TakenWith("done", Int(2)), field + "\"done\" is not 0 or 1"},
      {"a count beyond int", TakenWith("retried", Int(1LL << 40)), field + "\"retried\" is out of range"},
  };
  for (const auto& c : cases) {
    auto r = DecodeReply<TakeReply>("dequeue", c.reply);
    ASSERT_FALSE(r) << c.what;
    // Compares the whole text, so a change of wording in the decoder has to be made here too.
    EXPECT_EQ(r.error().Text(), c.error) << c.what;
  }
  // Here the field is present and a string, but its value matches none of the known outcomes; the
  // message quotes that value.
  auto fail = DecodeReply<FailReply>("fail", Arr({Str("outcome"), Str("lost")}));
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().Text(),
            "taskqueue: reply of script \"fail\": field \"outcome\" has the unknown value \"lost\"");
}

// Reads in binary mode so that line ends stay as they are on disk. A file that cannot be opened
// gives an empty string, which the caller has to check for.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ScriptReplies, CompiledInScriptsAreTheirFilesByteForByte) {
  namespace lua = tools::taskqueue::lua;
  // Written by hand: a new script is compared only once it has an entry here.
  const std::pair<const char*, std::string_view> files[] = {
      {"now_ms.lua", lua::kNowMs},    {"take.lua", lua::kTake},       {"trim_archive.lua", lua::kTrimArchive},
      {"enqueue.lua", lua::kEnqueue}, {"dequeue.lua", lua::kDequeue}, {"done_and_take.lua", lua::kDoneAndTake},
      {"extend.lua", lua::kExtend},   {"done.lua", lua::kDone},       {"fail.lua", lua::kFail},
      {"requeue.lua", lua::kRequeue}, {"forward.lua", lua::kForward},
  };
  // Starts from the source directory, so the test does not depend on where it is run.
  const auto dir = std::filesystem::path(testsupport::SourceDir()) / "src/tools/taskqueue/lua";
  for (const auto& [name, text] : files) {
    // The check for empty text below makes a missing or renamed file fail under its own name.
    std::string want = ReadFile(dir / name);
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(text, want) << name;
  }
}

}  // namespace
