/*
 * Pins down what ReplaceYamlItem returns when one dotted key of a YAML text is set to a string. A
 * table compares whole outputs byte for byte, a second test parses the output again to check
 * values and node kinds, and a third covers input that does not parse. The tests share no state,
 * so their order does not matter.
 */
#include "tools/yaml_item.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace {

using tools::ReplaceYamlItem;

TEST(ReplaceYamlItem, RewritesWholeDocument) {
  struct Case {
    const char* what;
    std::string in, key, value, want;
  };
  // Mapping keys come out sorted even when nothing is replaced, so "changes nothing" refers to the
  // data, not the bytes: "b: 1, a: 2" on two lines returns with a first. Only the last key part
  // may be created; a missing, scalar or sequence parent leaves the data alone and still counts as
  // success, as does the empty document, which becomes "null".
  const Case cases[] = {
      {"adds a missing key, sorted", "project:\n  name: x\n  zone: 1\n", "project.frontend", "http://a:8080/",
       "project:\n  frontend: http://a:8080/\n  name: x\n  zone: 1\n"},
      {"replaces a number by a text that stays a text", "mqtt:\n  port: 1883\n", "mqtt.port", "8883",
       "mqtt:\n  port: \"8883\"\n"},
      {"missing parent changes nothing", "b: 1\na: 2\n", "project.frontend", "v", "a: 2\nb: 1\n"},
      {"scalar parent changes nothing", "project: plain\n", "project.frontend", "v", "project: plain\n"},
      {"sequence parent changes nothing", "project:\n- a\n", "project.frontend", "v", "project:\n- a\n"},
      {"key parts compare case-sensitively", "Project:\n  a: 1\n", "project.a", "2", "Project:\n  a: 1\n"},
      {"top-level key", "a: 1\n", "b", "two words", "a: 1\nb: two words\n"},
      {"replaces a whole mapping", "a:\n  b: 1\n", "a", "x", "a: x\n"},
      {"deep key", "a:\n  b:\n    c: old\n    d: 1\n", "a.b.c", "new", "a:\n  b:\n    c: new\n    d: 1\n"},
      {"plain scalars stay plain, quoted texts stay quoted",
       "port: 3306\nflag: true\npw: \"123456\"\nyes_text: 'yes'\nname: 'abc'\nnothing:\ntilde: ~\n", "x", "z",
       "flag: true\nname: abc\nnothing: null\nport: 3306\npw: \"123456\"\ntilde: null\nx: z\nyes_text: \"yes\"\n"},
      {"sequences at the key's column, flow turned into block",
       "list: [1, 'two', {k: v, a: b}]\nnested:\n  - - x\n    - y\nempty: []\nnone: {}\n", "k", "v",
       "empty: []\nk: v\nlist:\n- 1\n- two\n- a: b\n  k: v\nnested:\n- - x\n  - y\nnone: {}\n"},
      {"values that need quotes", "a: 1\n", "a", "", "a: \"\"\n"},
      {"new texts looking like booleans", "a: 1\nb: 2\n", "a", "on", "a: \"on\"\nb: 2\n"},
      {"a one-letter boolean of older readers", "a: 1\n", "a", "y", "a: \"y\"\n"},
      {"new text with a colon and a comment mark", "a: 1\n", "a", "x: y #z", "a: \"x: y #z\"\n"},
      {"new multi-line text", "a: 1\n", "a", "l1\n\"l2\"\\", "a: \"l1\\n\\\"l2\\\"\\\\\"\n"},
      {"non-ASCII text stays plain", "a: 1\n", "a", "学校", "a: 学校\n"},
      {"empty document", "", "a.b", "v", "null\n"},
      {"explicit tags are kept", "a: !!str 5\nb: !!int \"7\"\n", "c", "d", "a: \"5\"\nb: !!int \"7\"\nc: d\n"},
  };
  for (const auto& c : cases) {
    auto got = ReplaceYamlItem(c.in, c.key, c.value);
    // Stops at the first row that fails, since *got below needs a value; a mere text mismatch lets
    // the later rows run.
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(ReplaceYamlItem, ResultReadsBackWithTheNewTextValue) {
  const std::string in =
      "ftp_server:\n  host: 10.0.0.2\n  port: 21\n  user: 'ftp'\nmysql:\n  password: \"0123\"\n"
      "list:\n  - a: 1\n    b: [x, y]\n";
  // Written plain, these would turn into another type, break the syntax or lose their outer
  // spaces.
  const char* values[] = {"8883",   "true", "null",       "1.5", "0x1F", "~",   "- item", "[x]", "a: b", " lead",
                          "trail ", "#c",   "2024-01-01", "1e3", ".inf", "@at", "'q'",    "=",   "<<"};
  for (const char* v : values) {
    auto got = ReplaceYamlItem(in, "ftp_server.host", v);
    ASSERT_TRUE(got) << v;
    YAML::Node doc = YAML::Load(*got);
    EXPECT_EQ(doc["ftp_server"]["host"].Scalar(), v) << *got;
    // yaml-cpp tags a quoted scalar "!" and a plain one "?". Scalar() gives 8883 for both forms,
    // so only the tag shows that the quotes were written.
    EXPECT_EQ(doc["ftp_server"]["host"].Tag(), "!") << v << " must read back as a text:\n" << *got;
    // Everything else keeps its value and its plain/quoted kind.
    EXPECT_EQ(doc["ftp_server"]["port"].Tag(), "?");
    EXPECT_EQ(doc["ftp_server"]["port"].as<int>(), 21);
    EXPECT_EQ(doc["mysql"]["password"].Tag(), "!");
    EXPECT_EQ(doc["mysql"]["password"].Scalar(), "0123");
    EXPECT_EQ(doc["list"][0]["b"][1].Scalar(), "y");
  }
}

TEST(ReplaceYamlItem, ParseErrorGivesNoText) {
  // The flow sequence is never closed, so parsing fails before any key is looked up.
  auto got = ReplaceYamlItem("a: [1, 2\n", "a", "v");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("yaml-cpp"), std::string::npos) << got.error().Text();
}

}  // namespace
