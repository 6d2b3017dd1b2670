/*
 * Runs tables of inputs through the topic filter matcher and the secret masking functions and
 * compares each result with the expected one. The filter table pins how MQTT wildcards treat topic
 * levels. The masking tests work from two sides: one fixes the exact output text, the other only
 * demands that the secret is gone and a mask is present, for bodies that may be cut short,
 * malformed or extremely deep.
 */
#include <gtest/gtest.h>

#include <functional>

#include "framework/broker/mask.h"
#include "messaging/mqtt/mqtt.h"
#include "tools/request/redact.h"

namespace {

using framework::broker::MaskSecrets;
using messaging::mqtt::TopicMatches;

TEST(TopicFilter, MatchesLikeTheBroker) {
  struct Case {
    const char* filter;
    const char* topic;
    bool match;
  };
  // A trailing "#" also covers its parent level, so "/record/input" matches, but whole levels are
  // compared, so "/record/inputs/5" does not. "+" takes exactly one level, which may be empty:
  // "/x" splits into "" and "x" and therefore fits "+/+". A topic starting with "$" is kept out of
  // a leading "#".
  const Case cases[] = {
      {"/record/input/#", "/record/input/5", true},
      {"/record/input/#", "/record/input/5/GetRecordReq", true},
      {"/record/input/#", "/record/input", true},
      {"/record/input/#", "/record/inputs/5", false},
      {"/record/res/#", "/record/res/7/", true},
      {"/app/morvale/state/#", "/app/morvale/state/AppStateReport", true},
      {"/+/input/+", "/sso/input/12", true},
      {"/+/input/+", "/sso/input/12/LoginReq", false},
      {"+/+", "/x", true},
      {"#", "/anything/at/all", true},
      {"#", "$SYS/broker/uptime", false},
      {"/a/b", "/a/b", true},
      {"/a/b", "/a/b/", false},
      {"/a/+/", "/a/x/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(TopicMatches(c.filter, c.topic), c.match) << c.filter << " " << c.topic;
}

TEST(Mask, HidesSecretValuesOnly) {
  struct Case {
    std::string body, want;
  };
  // Key order, spelling and spacing must survive masking, even in the text that does not parse. An
  // empty secret stays empty instead of turning into asterisks.
  const Case cases[] = {
      {R"({"res":"/record/res/","user":"u","pwd":"p"})", R"({"res":"/record/res/","user":"u","pwd":"******"})"},
      {R"({"ret":0,"token":"T","user":{"name":"N","access_token":"a","Refresh_Token":"r"}})",
       R"({"ret":0,"token":"******","user":{"name":"N","access_token":"******","Refresh_Token":"******"}})"},
      {R"([{"password":"x","basic_token":"y"}])", R"([{"password":"******","basic_token":"******"}])"},
      {R"({"token":""})", R"({"token":""})"},
      {R"({"primative":"RecordCtrl","cmd":2})", R"({"primative":"RecordCtrl","cmd":2})"},
      {R"(broken {"pwd": "s3cret", "x)", R"(broken {"pwd": "******", "x)"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.body), c.want) << c.body;
}

// The bodies that reach log lines and error texts: answers of the
// recording devices and of the cloud drive (both shown through ShownBody)
// and MQTT messages. Whatever their shape, the secret never shows.
TEST(Mask, SecretsNeverShowTable) {
  const std::string kSecret = "s3cretValue";
  std::string deep;
  // Brackets nested 200000 deep would exhaust the stack of a parser that recurses once per level
  // without a limit.
  for (int i = 0; i < 200000; ++i) deep += '[';
  for (int i = 0; i < 200000; ++i) deep += ']';
  const std::string bodies[] = {
      // names in any case
      R"({"Pwd":"s3cretValue"})",
      R"({"PassWord":"s3cretValue","user":"u"})",
      R"({"data":{"TOKEN":"s3cretValue"}})",
      // the device's FTP password and the drive's session key
      R"({"result":0,"data":{"serverIp":"10.0.0.2","serverPasswd":"s3cretValue"}})",
      R"({"access_token":"a","session_key":"s3cretValue","expires_in":1})",
      // cut short, also after a long value
      R"({"user":"u","pwd":"s3cretValue)",
      R"({"serverPasswd":"s3cretVal)",
      R"({"pad":")" + std::string(3000, 'x') + R"(","Session_Key":"s3cretValue","more":")",
      // undecodable
      R"({"pwd":"s3cretValue",})",
      R"({"PassWord": s3cretValue})",
      "{\"pwd\":\n  \"s3cretValue\"",
      "password=s3cretValue&user=u",
      // too deep to parse: masked as text, and nothing runs out of stack
      R"({"token":"s3cretValue","a":)" + deep + "}",
      R"({"token":1,"a":)" + deep + "}",
  };
  const std::pair<const char*, std::function<std::string(std::string_view)>> maskers[] = {
      {"device and drive answers", [](std::string_view b) { return tools::request::ShownBody(b); }},
      {"MQTT bodies", [](std::string_view b) { return MaskSecrets(b); }},
  };
  for (const auto& [name, mask] : maskers) {
    for (const auto& body : bodies) {
      std::string shown = mask(body);
      // The search uses the shortened "s3cretVal" because one body is cut off inside the value;
      // looking for the full word would miss a leak there.
      EXPECT_EQ(shown.find("s3cretVal"), std::string::npos) << name << ": " << shown.substr(0, 300);
      // A mask is also required for the body whose token is the number 1, so unquoted values must
      // be covered too.
      EXPECT_NE(shown.find("**"), std::string::npos) << name << ": " << shown.substr(0, 300);
    }
  }
}

}  // namespace
