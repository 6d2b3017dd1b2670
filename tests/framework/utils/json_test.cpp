/*
 * Pins down the edges of the JSON helpers: what Dump escapes or replaces, how Find picks a key,
 * and which values Decode and Get refuse. Decode parses the text and then fills Decoded through
 * from_json, which reads key by key with Get. Decode hands a failure back as an error with a text,
 * whereas Get called directly throws DecodeError.
 */
#include "framework/utils/json/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using framework::json::Json;

struct Decoded {
  std::int32_t id = 0;
  std::uint8_t small = 0;
  std::string name;
  bool ok = false;
  std::vector<std::int64_t> list;
};

void from_json(const Json& j, Decoded& s) {
  using framework::json::Get;
  // A missing key is no error and leaves the member at its default; a null is accepted as well.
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
  // NAME comes first in the object, so a plain case-blind scan would return 1 here.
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
  // Some integers fall outside their types: 300 and -1 miss the 0 to 255 of small, and 2147483648
  // is one past the largest id. 1.5 is refused for its fraction, and "true" in quotes is not taken
  // as a bool.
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
    auto r = framework::json::Decode<Decoded>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!c.ok && !r) {
      EXPECT_NE(r.error().Text().find(c.error_part), std::string::npos) << r.error().Text();
    }
  }
  auto r = framework::json::Decode<Decoded>(R"({"ID":7,"Name":"x","unknown":1,"list":[1,2]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->name, "x");
  EXPECT_EQ(r->list, (std::vector<std::int64_t>{1, 2}));
}

// Numbers one past the ends of the 64-bit types round, as doubles, onto the
// ends themselves: they must be refused, not wrapped.
TEST(JsonDecode, IntegersPastTheWideTypesAreRefused) {
  struct Wide {
    std::int64_t i = 0;
    std::uint64_t u = 0;
  };
  struct Case {
    std::string text;
    bool ok;
    std::int64_t i = 0;
    std::uint64_t u = 0;
  };
  const Case cases[] = {
      {R"({"i":9223372036854775807})", true, INT64_MAX},
      {R"({"i":-9223372036854775808})", true, INT64_MIN},
      {R"({"i":-4611686018427387904.0})", true, -4611686018427387904},
      {R"({"u":18446744073709551615})", true, 0, UINT64_MAX},
      {R"({"u":9223372036854775808.0})", true, 0, 9223372036854775808ull},
      {R"({"i":9223372036854775808})", false},
      {R"({"i":9223372036854775808.0})", false},
      {R"({"i":-9223372036854775809})", false},
      {R"({"i":-9.3e18})", false},
      {R"({"u":18446744073709551616})", false},
      {R"({"u":1.8446744073709552e19})", false},
      {R"({"u":-1.0})", false},
  };
  for (const auto& c : cases) {
    // The text must parse, so that a refusal below can come only from Get.
    auto parsed = framework::json::Parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    Wide w;
    try {
      framework::json::Get(*parsed, "i", w.i);
      framework::json::Get(*parsed, "u", w.u);
      EXPECT_TRUE(c.ok) << c.text << " gave " << w.i << " " << w.u;
      // Each text sets one key, so the other member must still be 0, which is also what its case
      // holds by default.
      EXPECT_EQ(w.i, c.i) << c.text;
      EXPECT_EQ(w.u, c.u) << c.text;
    } catch (const framework::json::DecodeError& e) {
      EXPECT_FALSE(c.ok) << c.text << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("json: cannot unmarshal number ", 0), 0u) << e.what();
    }
  }
  // 32-bit types keep both of their ends, also written as doubles.
  EXPECT_EQ(framework::json::Decode<std::int32_t>("-2147483648.0").value_or(0), INT32_MIN);
  // One past INT32_MAX, and a double holds it exactly, so the refusal rests on the range and not
  // on rounding.
  EXPECT_FALSE(framework::json::Decode<std::int32_t>("2147483648.0"));
}

TEST(JsonDecode, InvalidUtf8InInputIsReplacedNotRefused) {
  // The literal is cut after \xff because the b that follows is a hex digit and would be read as
  // part of the escape.
  auto r = framework::json::Decode<Decoded>(std::string("{\"name\":\"a\xff") + "b\"}");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->name,
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
