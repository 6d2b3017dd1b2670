/*
 * Pins how topics are taken apart, built and checked, and how the helper functions for splitting,
 * hashing and lookup behave. Parsing is tested for accepted forms and for refusals, including the
 * warnings it logs. Two separate checks guard text that ends up in topics: one for a single level,
 * such as a device id, and one for a complete publish topic, where slashes are allowed.
 */
#include "messaging/topic/topic.h"

#include <gtest/gtest.h>

#include "messaging/system/utils/utils.h"
#include "support/log_capture.h"

namespace {

using messaging::topic::GetTopicValue;

TEST(Topic, ParsesEveryForm) {
  struct Case {
    std::string topic, app, dir, id, prim;
  };
  // The general form drops what precedes the first slash and reads application, direction, id and
  // primitive, so "a/b/c/d" starts at "b". The lowercase prefixes app, iot, morvale and protocol
  // have layouts of their own; "APP" and "Iot" fall back to the general form. For morvale topics,
  // report gives "output", while control and config give "input". Further levels are ignored.
  const Case cases[] = {
      {"/record/input/17/GetRecordReq", "record", "input", "17", "GetRecordReq"},
      {"/record/input/17", "record", "input", "17", ""},
      {"/record/res/7/", "record", "res", "7", ""},
      {"/app/morvale/state/AppStateReport", "app", "", "", "AppStateReport"},
      {"/app/morvale/state", "app", "", "", ""},
      {"/iot/output/9/ignored", "iot", "output", "9", ""},
      {"/morvale/device/report/D1/RecordDeviceReport", "morvale", "output", "D1", "RecordDeviceReport"},
      {"/morvale/device/control/D1/RecordCtrl", "morvale", "input", "D1", "RecordCtrl"},
      {"/morvale/device/config/D2", "morvale", "input", "D2", ""},
      {"/protocol/x/state/42", "protocol", "output", "42", ""},
      {"a/b/c/d", "b", "c", "d", ""},
      {"/APP/morvale/state/X", "APP", "morvale", "state", "X"},
      {"/Iot/a/b/c", "Iot", "a", "b", "c"},
      {"/sso/input/12/LoginReq/extra", "sso", "input", "12", "LoginReq"},
  };
  for (const auto& c : cases) {
    auto v = GetTopicValue(c.topic);
    ASSERT_TRUE(v.has_value()) << c.topic;
    EXPECT_EQ(v->AppName, c.app) << c.topic;
    EXPECT_EQ(v->Direction, c.dir) << c.topic;
    EXPECT_EQ(v->ID, c.id) << c.topic;
    EXPECT_EQ(v->Primitive, c.prim) << c.topic;
    EXPECT_EQ(v->SrcString(), c.topic);
    EXPECT_EQ(v->Timeout, 0u);
  }
}

TEST(Topic, RejectsWithTheirWarnings) {
  struct Case {
    std::string topic, warning;
  };
  // The caller sees the same error for each case, so only the warning tells too few levels from an
  // unknown kind. The minimum depends on the form: "/morvale/device/report" is refused for lacking
  // an id, although "/app/morvale/state" with as many levels parses.
  const Case cases[] = {
      {"/a/b", "topic error, must split by '/', topic:/a/b"},
      {"/record/input", "topic error, must split by '/', topic:/record/input"},
      {"", "topic error, must split by '/', topic:"},
      {"/morvale/device/status/D1/X", "invalid topic :/morvale/device/status/D1/X"},
      {"/morvale/device/report", "topic error, must split by '/', topic:/morvale/device/report"},
      {"/protocol/x/state", "topic error, must split by '/', topic:/protocol/x/state"},
      {"/protocol/x/other/42", "invalid topic :/protocol/x/other/42"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case keeps earlier warnings out of the count.
    testsupport::LogCapture logs;
    auto v = GetTopicValue(c.topic);
    ASSERT_FALSE(v.has_value()) << c.topic;
    EXPECT_EQ(v.error().Text(), "invalid topic");
    EXPECT_EQ(logs.Count({"level=warning", c.warning}), 1) << logs.All();
  }
}

TEST(Topic, SingleLevelRefusesSeparatorsWildcardsAndNul) {
  using messaging::topic::IsTopicLevel;
  for (std::string_view ok : {"D1", "0123", "dev-01.a_b", "教室 101", "a b"}) EXPECT_TRUE(IsTopicLevel(ok)) << ok;
  // The entry with a NUL needs its explicit length of 3, since a view built from the bare literal
  // would end at "a" and be accepted. The last entries cover control characters, a Unicode
  // noncharacter and a byte that is not valid UTF-8.
  const std::string_view bad[] = {
      "",      "/",     "a/b",      "D1/",          "+",   "a+b", "#", "D#", std::string_view("a\0b", 3), "D\t1",
      "D\x01", "D\x7f", "\xc2\x85", "\xef\xb7\x90", "\xff"};
  for (auto text : bad) EXPECT_FALSE(IsTopicLevel(text)) << text;
}

TEST(Topic, ToStringBuildsTheRequestForm) {
  messaging::topic::Value v;
  v.AppName = "sso";
  v.Direction = "input";
  v.ID = "12";
  v.Primitive = "LoginReq";
  EXPECT_EQ(v.ToString(), "/sso/input/12/LoginReq");
  // Building does not validate: an empty value still gets one slash before each of its four
  // fields.
  EXPECT_EQ(messaging::topic::Value{}.ToString(), "////");
}

TEST(Utils, GenSplit) {
  using messaging::system::utils::GenSplit;
  using V = std::vector<std::string>;
  // The third argument is how many bytes of the separator stay on each piece, so 1 turns "a,b,c"
  // into "a,", "b," and "c". The fourth limits the number of pieces: -1 means no limit, 0 gives
  // none, and 2 leaves the rest unsplit in the last piece.
  EXPECT_EQ(GenSplit("/a/b/", "/", 0, -1), (V{"", "a", "b", ""}));
  EXPECT_EQ(GenSplit("a,b,c", ",", 1, -1), (V{"a,", "b,", "c"}));
  EXPECT_EQ(GenSplit("a,b,c", ",", 0, 2), (V{"a", "b,c"}));
  EXPECT_EQ(GenSplit("a,b,c", ",", 0, 0), V{});
  EXPECT_EQ(GenSplit("", ",", 0, -1), V{""});
  // An empty separator splits by UTF-8 character rather than by byte, and an invalid byte becomes
  // U+FFFD.
  EXPECT_EQ(GenSplit("a\xff中", "", 0, -1), (V{"a", "\xEF\xBF\xBD", "中"}));
  EXPECT_EQ(GenSplit("abc", "", 0, 2), (V{"a", "bc"}));
}

TEST(Utils, Md5AndTables) {
  using namespace messaging::system::utils;
  EXPECT_EQ(Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The sizes are fixed on purpose of comparison, so adding or removing a table entry has to be
  // matched here.
  EXPECT_EQ(BaudRates().size(), 12u);
  EXPECT_EQ(BaudRateCodes().at(115200), 11);
  EXPECT_EQ(CheckBitCodes().at("even"), 2);
  EXPECT_EQ(StopBits().at(1), "1.5");
  EXPECT_EQ(EquipmentEventNames().size(), 16u);
  EXPECT_EQ(MimeTypes().at(".csv"), "text/plain; charset=utf-8");
  // at() throws for a missing key, so this shows that the entry exists and that its prefix is
  // empty.
  EXPECT_TRUE(HashPrefixes().at("MD5SHA1").empty());
  EXPECT_EQ(HashPrefixes().at("SHA256").size(), 19u);
}

}  // namespace

namespace {

TEST(PublishTopic, RefusesWhatABrokerWouldDropTheConnectionFor) {
  using messaging::topic::CheckPublishTopic;
  // The limit of 65535 counts bytes, the most that the two-byte length of an MQTT string can
  // express. U+FFFD is accepted although its neighbour U+FFFE is not, so a check on the first two
  // bytes alone would be too coarse. The topic with a NUL is given its length of 8, as the literal
  // would otherwise stop at the third byte.
  struct Case {
    std::string topic;
    bool ok;
  } cases[] = {
      {"/x/res/42/", true},
      {"/应用/res/42/GetRecordResp", true},
      {"/x/res/42/\xF0\x9F\x98\x80", true},  // U+1F600
      {"/x/res/\xEF\xBF\xBD/", true},        // U+FFFD is allowed
      {"", false},
      {"/x/+/42/", false},
      {"/x/#", false},
      {std::string("/x/\0/42/", 8), false},
      {"/x/\x01/42/", false},  // from "\u0001" in a request
      {"/x/\x1F", false},
      {"/x/\x7F", false},
      {"/x/\xC2\x85", false},          // U+0085
      {"/x/\xEF\xB7\x90", false},      // U+FDD0
      {"/x/\xEF\xBF\xBE/", false},     // U+FFFE, from "\uFFFE"
      {"/x/\xEF\xBF\xBF", false},      // U+FFFF
      {"/x/\xF0\x9F\xBF\xBE", false},  // U+1FFFE
      {"/x/\xC3", false},              // cut short
      {"/x/\xC0\xAF", false},          // overlong "/"
      {std::string(65535, 'a'), true},
      {std::string(65536, 'a'), false},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes are printed on failure, because two of the topics are about 64 KB
    // long.
    EXPECT_EQ(CheckPublishTopic(c.topic).has_value(), c.ok) << c.topic.substr(0, 40);
  }
}

}  // namespace
