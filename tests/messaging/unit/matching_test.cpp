#include <gtest/gtest.h>

#include "messaging/mqtt/mask.h"
#include "messaging/mqtt/mqtt.h"

namespace {

using messaging::mqtt::MaskSecrets;
using messaging::mqtt::TopicMatches;

TEST(TopicFilter, MatchesLikeTheBroker) {
  struct Case {
    const char* filter;
    const char* topic;
    bool match;
  };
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

}  // namespace
