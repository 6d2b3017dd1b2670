// The audit step: what is stored for a successful named call, what is
// masked, and when the session is renewed.
#include "api/audit.h"

#include "fixture.h"

namespace {

using apitest::WebApiTest;

TEST(AuditNames, OnlyIdeographsFromTheUnifiedBlockCount) {
  // The accepted range ends at 龥 (U+9FA5): the very next character 龦 is refused, and so are 〇 and
  // full-width letters, which lie in other blocks. A cut-off UTF-8 sequence does not count, while
  // a stray byte such as 0xff does not hide an ideograph after it.
  const std::pair<std::string, bool> cases[] = {
      {"上传 LOGO", true}, {"解绑百度账号", true}, {"一", true},        {"龥", true},
      {"龦", false},       {"〇", false},          {"ＬＯＧＯ", false}, {"POST /site/info", false},
      {"", false},         {"\xe4\xb8", false},    {"x\xff一", true},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(api::HasIdeograph(name), want) << name;
}

TEST(AuditRedaction, SecretValuesAtAnyDepthAreMasked) {
  // Key names match whole and in any letter case, so "CODE" is masked but "pass", "tokens" and
  // "codes" are not. The mask replaces numbers and null too, and key order stays. Text with
  // nothing to mask, or that is not JSON, comes back byte for byte.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"username":"li","password":"p@ss","key":"k","verify_code":"1234"})",
       R"({"username":"li","password":"******","key":"k","verify_code":"******"})"},
      {R"({"data":{"token":"t","user":{"id":1,"Basic_Token":"b"}},"message":"success","status":0})",
       R"({"data":{"token":"******","user":{"id":1,"Basic_Token":"******"}},"message":"success","status":0})"},
      {R"({"list":[{"CODE":5},{"code":null}],"z":1,"a":2})",
       R"({"list":[{"CODE":"******"},{"code":"******"}],"z":1,"a":2})"},
      {R"({"pass":"x","tokens":["a"],"codes":1})", R"({"pass":"x","tokens":["a"],"codes":1})"},
      {"{ \"name\" : \"as sent\" }", "{ \"name\" : \"as sent\" }"},
      {"password=p&x=1", "password=p&x=1"},
      {"", ""},
      {R"({"password":)", R"({"password":)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(api::RedactSecrets(in), want) << in;
}

class Audit : public WebApiTest {};

TEST_P(Audit, SuccessfulNamedCallIsStoredAndRenewsTheHeaderSession) {
  const std::string token = Session("9008", "", 12, "张三");
  // With the lifetime cut to 100 seconds, a reading above 3000 at the end can only come from a
  // renewal.
  ShortenSession(token);
  const std::string body =
      R"({"name":"一中","logo":"/upload/l.png","watermark":"{school}","Password":"p","more":[{"token":"t"}]})";
  auto a = Post("/basics/update", body, token);
  ASSERT_EQ(a.Code(), 0) << a.body;
  auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "更新基础设置");
  // The watermark's "{school}" must come through literally, not be taken for a placeholder of the
  // description.
  EXPECT_EQ(rows[0].description, "学校名称：一中，Logo 地址：/upload/l.png，水印文案：{school}");
  EXPECT_EQ(rows[0].user_id, 12);
  EXPECT_EQ(rows[0].username, "张三");
  EXPECT_TRUE(rows[0].ip.starts_with("127.0.0.1:")) << rows[0].ip;
  EXPECT_GT(std::stoi(rows[0].ip.substr(10)), 0) << rows[0].ip;
  EXPECT_EQ(
      rows[0].payload,
      R"({"name":"一中","logo":"/upload/l.png","watermark":"{school}","Password":"******","more":[{"token":"******"}]})");
  EXPECT_EQ(rows[0].response, R"({"message":"success","status":0})");
  EXPECT_GT(SessionTTL(token), 3000);
}

TEST_P(Audit, FailuresAndUnnamedRoutesStoreAndRenewNothing) {
  const std::string token = Session("9008,9006", "", 12);
  ShortenSession(token);
  struct Case {
    std::string path, body;
  };
  const Case cases[] = {
      {"/basics/update", R"({"name":5})"},  // decoding fails
      {"/record/delete", "not json"},       // decoding fails
      {"/system/networks", "{}"},           // succeeds, unnamed
      {"/site/info", "{}"},                 // succeeds, unnamed
  };
  for (const auto& c : cases) {
    auto a = Post(c.path, c.body, token);
    // Failed calls answer HTTP 200 as well; a request that got no answer would show status 0 here.
    EXPECT_EQ(a.status, 200) << c.path;
  }
  EXPECT_TRUE(AuditRows().empty());
  EXPECT_LE(SessionTTL(token), 100);
}

TEST_P(Audit, QueryTokenCallIsStoredWithItsUserButNotRenewed) {
  const std::string token = Session("9006", "t9", 33, "赵六");
  ShortenSession(token);
  // The token travels only in the query, with no "Token" header, which is what separates this call
  // from the renewed one above.
  auto a = Post("/record/delete?token=" + token, R"({"record_id":"none"})");
  ASSERT_EQ(a.Code(), 0) << a.body;
  auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "删除录播内容");
  EXPECT_EQ(rows[0].description, "课程 ID：none");
  EXPECT_EQ(rows[0].user_id, 33);
  EXPECT_EQ(rows[0].username, "赵六");
  EXPECT_LE(SessionTTL(token), 100);
}

INSTANTIATE_TEST_SUITE_P(MariaDB, Audit, ::testing::Values("mysql"));

}  // namespace
