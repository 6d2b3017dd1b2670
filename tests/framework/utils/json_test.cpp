#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/utils/json/json.h"

namespace {

using framework::json::Json;

struct Sample {
  std::int32_t id = 0;
  std::uint8_t small = 0;
  std::string name;
  bool ok = false;
  std::vector<std::int64_t> list;
};

void from_json(const Json& j, Sample& s) {
  using framework::json::Get;
  Get(j, "id", s.id);
  Get(j, "small", s.small);
  Get(j, "name", s.name);
  Get(j, "ok", s.ok);
  Get(j, "list", s.list);
}

TEST(JsonDump, KeepsOrderReplacesBadUtf8AndEscapesHtml) {
  Json j = Json::object();
  j["z"] = 1;
  j["a"] = std::string("ok\xff") + "<b>&\xe2\x80\xa8";
  EXPECT_EQ(framework::json::Dump(j), "{\"z\":1,\"a\":\"ok\xef\xbf\xbd\\u003cb\\u003e\\u0026\\u2028\"}");
  EXPECT_EQ(framework::json::Dump(j, false), "{\"z\":1,\"a\":\"ok\xef\xbf\xbd<b>&\xe2\x80\xa8\"}");
}

TEST(JsonFind, ExactNameWinsThenAnyCase) {
  auto j = Json::parse(R"({"NAME":1,"name":2,"Other":3})");
  EXPECT_EQ(*framework::json::Find(j, "name"), 2);
  EXPECT_EQ(*framework::json::Find(j, "NAME"), 1);
  EXPECT_EQ(*framework::json::Find(j, "other"), 3);
  EXPECT_EQ(framework::json::Find(j, "missing"), nullptr);
}

TEST(JsonDecode, Table) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;  // a piece of the decoder's text on failure
  };
  const Case cases[] = {
      {R"({"ID":7,"Name":"x","unknown":{"deep":[1]},"list":[1,2]})", true, ""},
      {R"({"id":1.5})", false, "id"},
      {R"({"small":300})", false, "small"},
      {R"({"small":-1})", false, "small"},
      {R"({"id":2147483648})", false, "id"},
      {R"({"name":5})", false, "name"},
      {R"({"ok":"true"})", false, "ok"},
      {R"({"list":[1,"2"]})", false, "list"},
      {R"({"id":null,"name":null})", true, ""},
      {R"({"id":)", false, "parse error"},
  };
  for (const auto& c : cases) {
    auto r = framework::json::Decode<Sample>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!c.ok && !r) {
      EXPECT_NE(r.error().Text().find(c.error_part), std::string::npos) << r.error().Text();
    }
  }
  auto r = framework::json::Decode<Sample>(R"({"ID":7,"Name":"x","unknown":1,"list":[1,2]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->name, "x");
  EXPECT_EQ(r->list, (std::vector<std::int64_t>{1, 2}));
}

TEST(JsonDecode, InvalidUtf8InInputIsReplacedNotRefused) {
  auto r = framework::json::Decode<Sample>(std::string("{\"name\":\"a\xff") + "b\"}");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->name, "a\xef\xbf\xbd" "b");
}

}  // namespace
