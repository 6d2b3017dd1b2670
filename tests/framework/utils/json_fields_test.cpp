/*
 * Checks that one FIELDS key list drives three things: the JSON written from a struct, the struct
 * read back from JSON, and the schema describing it. The members of Sample carry the different
 * rules under separate keys, so a broken rule shows up under its own key. The first tests go
 * through Dump and Decode, the last asks the schema for the records by name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/utils/json/fields.h"
#include "framework/utils/json/json.h"

namespace fieldstest {

using framework::json::Json;

struct Item {
  std::string name;
};

// One member per rule, with keys the members do not share.
struct Sample {
  std::int64_t id = 0;
  std::string note;
  std::int64_t count = 0;
  std::vector<Item> items;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::int64_t> limit;
};

FIELDS(Item) { f("name", v.name); }
JSON_BOTH(Item)

FIELDS(Sample) {
  // With no rule the key is written even at its zero value, which is why an empty Sample still
  // gives "id":0.
  f("id", v.id);
  f("note", v.note, framework::json::OmitEmpty{});
  // OmitEmpty treats a zero number like an empty text: count 0 leaves no key, count 3 gives
  // "count":3.
  f("count", v.count, framework::json::OmitEmpty{});
  f("items", v.items, framework::json::NullIfEmpty{});
  // Unset and set-but-empty both come out as [], so the difference between them is lost in the
  // JSON.
  f("tags", v.tags, framework::json::ValueOrEmpty{});
  // What counts is whether the optional holds a value, not which one: a set 0 is written as
  // "limitTo":0.
  f("limitTo", v.limit, framework::json::OmitUnset{});
}
JSON_BOTH(Sample)

}  // namespace fieldstest

namespace {

using fieldstest::Sample;
using framework::json::Decode;
using framework::json::Dump;
using framework::json::Json;

TEST(JsonFields, EachRuleWritesInListOrder) {
  struct Case {
    const char* name;
    Sample in;
    const char* want;
  };
  const Case cases[] = {
      {"empty", Sample{}, R"({"id":0,"items":null,"tags":[]})"},
      {"filled", Sample{7, "n", 3, {{"a"}}, std::vector<std::string>{"x"}, 0},
       R"({"id":7,"note":"n","count":3,"items":[{"name":"a"}],"tags":["x"],"limitTo":0})"},
      {"set but empty optional list",
       [] {
         Sample s;
         s.tags = std::vector<std::string>{};
         return s;
       }(),
       R"({"id":0,"items":null,"tags":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dump(Json(c.in)), c.want) << c.name;
}

TEST(JsonFields, ReadsEveryListedKeyWithoutRegardToCase) {
  // ID, Count, NAME and limitto differ from the listed keys in case alone and must still match;
  // "other" is not listed and must be ignored, not refused.
  auto got =
      Decode<Sample>(R"({"ID":7,"note":"n","Count":3,"items":[{"NAME":"a"}],"tags":["x"],"limitto":5,"other":1})");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, 7);
  EXPECT_EQ(got->note, "n");
  EXPECT_EQ(got->count, 3);
  ASSERT_EQ(got->items.size(), 1u);
  EXPECT_EQ(got->items[0].name, "a");
  EXPECT_EQ(got->tags, std::vector<std::string>{"x"});
  EXPECT_EQ(got->limit, 5);

  // Written and read back, nothing changes.
  auto again = Decode<Sample>(Dump(Json(*got)));
  ASSERT_TRUE(again);
  // Sample has no operator==, so the two are compared by their text.
  EXPECT_EQ(Dump(Json(*again)), Dump(Json(*got)));
}

TEST(JsonFields, ReadErrorNamesTheKey) {
  auto got = Decode<Sample>(R"({"count":"three"})");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("count"), std::string::npos) << got.error().Text();
}

// The schema the API document shows follows the same key list and rules:
// what a rule may leave out is not required, what it may write as null
// admits null, and nested records are named, not inlined.
TEST(JsonFields, SchemaFollowsTheKeyListAndItsRules) {
  namespace schema = framework::json::schema;
  const std::string item = "fieldstest.Item";
  auto got = schema::Record("fieldstest.Sample");
  ASSERT_TRUE(got.has_value());
  const Json ref = {{"$ref", std::string(schema::kRefPrefix) + item}};
  const Json want = {{"type", "object"},
                     {"properties",
                      {{"id", {{"type", "integer"}}},
                       {"note", {{"type", "string"}}},
                       {"count", {{"type", "integer"}}},
                       {"items", {{"type", {"array", "null"}}, {"items", ref}}},
                       {"tags", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                       {"limitTo", {{"type", "integer"}}}}},
                     {"required", {"id", "items", "tags"}}};
  EXPECT_EQ(*got, want) << got->dump();
  // The record is a reference with no type list to add "null" to, so its optional form needs anyOf
  // over the reference and null.
  EXPECT_EQ(schema::Of<std::optional<fieldstest::Item>>(), Json({{"anyOf", {ref, {{"type", "null"}}}}}));
  EXPECT_EQ(schema::Record(item),
            Json({{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}, {"required", {"name"}}}));
  EXPECT_FALSE(schema::Record("fieldstest.Unlisted").has_value());
}

}  // namespace
