#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "framework/utils/json/json.h"
#include "tools/log_capture.h"
#include "tools/netdisk/fixture.h"

namespace netdisktest {
namespace {

using fakes::netdisk::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using tools::netdisk::ErrInvalidCode;

TEST(NetdiskErrnoTable, HoldsEveryNumberWithItsText) {
  EXPECT_EQ(tools::netdisk::ErrnoTableSize(), 53u);
  for (long long n : {-1LL,    -3LL,    -6LL,    -7LL,    -8LL,    -9LL,    1LL,     2LL,     6LL,     10LL,    11LL,
                      12LL,    14LL,    111LL,   133LL,   255LL,   2131LL,  13998LL, 31023LL, 31024LL, 31034LL, 31045LL,
                      31061LL, 31062LL, 31064LL, 31066LL, 31190LL, 31299LL, 31301LL, 31304LL, 31326LL, 31338LL, 31339LL,
                      31341LL, 31346LL, 31347LL, 31355LL, 31360LL, 31362LL, 31363LL, 31364LL, 31365LL, 31649LL, 42202LL,
                      42203LL, 42210LL, 42211LL, 42212LL, 42213LL, 42214LL, 42905LL, 50002LL, -101LL}) {
    auto text = tools::netdisk::ErrnoText(n);
    ASSERT_TRUE(text.has_value()) << n;
    EXPECT_FALSE(text->empty()) << n;
  }
  EXPECT_FALSE(tools::netdisk::ErrnoText(0).has_value());
  EXPECT_FALSE(tools::netdisk::ErrnoText(99).has_value());
  EXPECT_EQ(*tools::netdisk::ErrnoText(13998), "没有申请分享权限\t申请开通分享权限");
  EXPECT_EQ(*tools::netdisk::ErrnoText(31299), "第一个分片的大小小于 4MB");
}

using NetdiskErrors = NetdiskTest;

// The drive's error fields decide, whatever the HTTP status, and ahead of
// the request's own errors.
TEST_F(NetdiskErrors, ReplyMapping) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;  // empty: success
  };
  const Case cases[] = {
      {"known errno, any status", Reply::Errno(31064, "bad path", 500), "errno: 31064, 上传路径错误, bad path"},
      {"known errno, 200", Reply::Errno(-6, "Invalid Bduss"), "errno: -6, 身份验证失败, Invalid Bduss"},
      {"errno with a tab text", Reply::Errno(13998, "no right"),
       "errno: 13998, 没有申请分享权限\t申请开通分享权限, no right"},
      {"unknown errno", Reply::Errno(99, "strange", 404), "errno: 99, strange"},
      {"errno beats a body of the wrong shape",
       {502, R"({"errno":31045,"errmsg":"x","uk":"not a number"})", {}},
       "errno: 31045, access_token 验证未通过, x"},
      {"errno beats an exact invalid_grant",
       {400,
        R"({"errno":2,"errmsg":"p","error":"invalid_grant","error_description":"invalid code , expired or revoked"})",
        {}},
       "errno: 2, 参数错误, p"},
      {"other OAuth error", Reply::OAuthError("expired_token", "refresh token has been used"),
       "oauth error: expired_token, refresh token has been used"},
      {"invalid_grant with another description", Reply::OAuthError("invalid_grant", "something else"),
       "oauth error: invalid_grant, something else"},
      {"success whatever the status", {503, R"({"errno":0,"baidu_name":"n"})", {}}, ""},
  };
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Script("uinfo", c.reply);
    auto got = client.UserInfo(ctx, kToken);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->BaiduName, "n");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
      EXPECT_FALSE(got.error().Is(ErrInvalidCode()));
    }
  }
}

TEST_F(NetdiskErrors, InvalidCodeIsKnownByIdentity) {
  auto client = Client();
  auto got = client.Auth(ctx, "no-such-code", "oob");  // the fake rejects unknown codes as invalid_grant
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrInvalidCode()));
  EXPECT_EQ(got.error().Text(), "invalid_grant: invalid code , expired or revoked");
}

TEST_F(NetdiskErrors, BodyThatIsNoJsonIsAnUnmarshalErrorAndLogsNoSecret) {
  toolstest::LogCapture capture;
  auto level = framework::log::GetLevel();
  framework::log::SetLevel(framework::log::Level::Debug);
  fake.Script("token", {502, "<html>bad gateway access_token=leaked-value</html>", {}});
  auto got = Client().RefreshByToken(ctx, "refresh-secret-value");
  framework::log::SetLevel(level);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().Text(), ::testing::StartsWith("unmarshal response: "));
  auto debug = capture.Messages("debug");
  ASSERT_FALSE(debug.empty());
  EXPECT_THAT(debug.back(), HasSubstr("response: <html>bad gateway"));
  EXPECT_THAT(debug.back(), Not(HasSubstr("leaked-value")));
}

TEST_F(NetdiskErrors, TransportErrorsNameNoSecret) {
  auto settings = fake.ClientSettings();
  settings.timeout = std::chrono::milliseconds(200);
  auto client = Client(settings);
  fake.SetDelay("token", std::chrono::milliseconds(700));
  auto got = client.RefreshByToken(ctx, "refresh-secret-value");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().Text(), HasSubstr("http execute request"));
  fake.SetDelay("uinfo", std::chrono::milliseconds(700));
  auto info = client.UserInfo(ctx, kToken);
  ASSERT_FALSE(info.has_value());
  for (const auto& text : {got.error().Text(), info.error().Text()}) {
    EXPECT_THAT(text, Not(HasSubstr(fake.GetOptions().secret_key)));
    EXPECT_THAT(text, Not(HasSubstr("refresh-secret-value")));
    EXPECT_THAT(text, Not(HasSubstr(kToken)));
  }
}

using NetdiskOAuth = NetdiskTest;

TEST_F(NetdiskOAuth, CodeGrantThenRefreshGrant) {
  fake.AddAuthCode("code-1", "https://school.example/bind");
  auto client = Client();
  auto tokens = client.Auth(ctx, "code-1", "https://school.example/bind");
  ASSERT_TRUE(tokens.has_value()) << tokens.error().Text();
  EXPECT_FALSE(tokens->AccessToken.empty());
  EXPECT_EQ(tokens->ExpiresIn, 2592000);
  auto r = fake.Requests("token").back();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"grant_type", "authorization_code"},
                                                         {"code", "code-1"},
                                                         {"client_id", fake.GetOptions().app_key},
                                                         {"client_secret", fake.GetOptions().secret_key},
                                                         {"redirect_uri", "https://school.example/bind"}}));

  auto refreshed = client.RefreshByToken(ctx, tokens->RefreshToken);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().Text();
  EXPECT_NE(refreshed->AccessToken, tokens->AccessToken);
  r = fake.Requests("token").back();
  EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                         {"refresh_token", tokens->RefreshToken},
                                                         {"client_id", fake.GetOptions().app_key},
                                                         {"client_secret", fake.GetOptions().secret_key}}));
  auto info = client.UserInfo(ctx, refreshed->AccessToken);
  ASSERT_TRUE(info.has_value()) << info.error().Text();
  EXPECT_EQ(info->NetdiskName, "fake_netdisk_user");
  EXPECT_EQ(fake.Requests("uinfo").back().query.at("method"), "uinfo");

  auto stale = client.UserInfo(ctx, "not-a-token");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().Text(), "errno: -6, 身份验证失败, invalid access token");

  // A used refresh token is an OAuth error, never an empty success.
  auto again = client.RefreshByToken(ctx, tokens->RefreshToken);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "oauth error: expired_token, refresh token has been used");
}

TEST_F(NetdiskOAuth, WrongApplicationSecretFails) {
  auto client = tools::netdisk::NewNetdiskClient(fake.GetOptions().app_key, "wrong-secret", "s", fake.ClientSettings());
  auto got = client.RefreshByToken(ctx, "anything");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "oauth error: invalid_client, unknown client id");
}

TEST(NetdiskRecords, WrittenWithTheDrivesKeysAndReadBack) {
  namespace json = framework::json;
  tools::netdisk::Oauth2Response tokens;
  tokens.ExpiresIn = 2592000;
  tokens.RefreshToken = "r";
  tokens.AccessToken = "a";
  tokens.Scope = "basic netdisk";
  json::Json j = tokens;
  EXPECT_EQ(json::Dump(j),
            R"({"errno":0,"errmsg":"","error":"","error_description":"","expires_in":2592000,"refresh_token":"r",)"
            R"("access_token":"a","session_secret":"","session_key":"","scope":"basic netdisk"})");
  auto back = json::Decode<tools::netdisk::Oauth2Response>(json::Dump(j));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->AccessToken, "a");
  EXPECT_EQ(back->ExpiresIn, 2592000);

  // A value stored earlier, with members in another order and some absent.
  auto stored = json::Decode<tools::netdisk::Oauth2Response>(
      R"({"expires_in":100,"refresh_token":"rt","access_token":"at","session_secret":"ss","session_key":"sk","scope":"basic","errno":0,"errmsg":"","error":"","error_description":""})");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->RefreshToken, "rt");
  EXPECT_EQ(stored->SessionKey, "sk");
  auto partial = json::Decode<tools::netdisk::Oauth2Response>(R"({"access_token":"only"})");
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->AccessToken, "only");

  tools::netdisk::UserInfo info;
  info.BaiduName = "b";
  info.Uk = 7;
  EXPECT_EQ(json::Dump(json::Json(info)),
            R"({"errno":0,"errmsg":"","error":"","error_description":"","baidu_name":"b","netdisk_name":"",)"
            R"("avatar_url":"","vip_type":0,"uk":7})");
}

using NetdiskTls = NetdiskTest;

TEST_F(NetdiskTls, ServerIsVerified) {
  auto trusted = Client().UserInfo(ctx, kToken);
  EXPECT_TRUE(trusted.has_value()) << trusted.error().Text();

  auto no_ca = fake.ClientSettings();
  no_ca.ca_file.clear();  // the system's store knows nothing of the test CA
  auto untrusted = Client(no_ca).UserInfo(ctx, kToken);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error().Text(), HasSubstr("http execute request"));
  EXPECT_EQ(fake.Count("uinfo"), 1u);

  fakes::netdisk::FakeNetdisk::Options other;
  other.cert_names = {"other.example"};
  fakes::netdisk::FakeNetdisk misnamed(other);
  ASSERT_TRUE(misnamed.Start().has_value());
  misnamed.AddAccessToken(kToken);
  auto wrong_name = Client(misnamed.ClientSettings()).UserInfo(ctx, kToken);
  ASSERT_FALSE(wrong_name.has_value());
  EXPECT_THAT(wrong_name.error().Text(), HasSubstr("http execute request"));
  EXPECT_EQ(misnamed.Count("uinfo"), 0u);
}

using NetdiskCalls = NetdiskTest;

TEST_F(NetdiskCalls, UserAgentOnlyOnPrecreateFilemetasAndShare) {
  auto client = Client();
  auto path = MakeFile("ua.bin", 10);
  ASSERT_TRUE(client.UploadFile(ctx, kToken, path, "/apps/stelvo/ua.bin").has_value());
  auto stored = fake.FileByPath("/apps/stelvo/ua.bin");
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(client.FileExists(ctx, kToken, std::to_string(stored->fs_id)).has_value());
  tools::netdisk::ShareRequest share;
  share.FsidList = {std::to_string(stored->fs_id)};
  share.Period = 7;
  share.Pwd = "ab12";
  ASSERT_TRUE(client.Share(ctx, kToken, share).has_value());
  fake.AddAuthCode("c", "oob");
  ASSERT_TRUE(client.Auth(ctx, "c", "oob").has_value());
  ASSERT_TRUE(client.UserInfo(ctx, kToken).has_value());

  std::set<std::string> seen;
  for (const auto& r : fake.Requests()) {
    SCOPED_TRACE(r.endpoint);
    seen.insert(r.endpoint);
    if (r.endpoint == "precreate" || r.endpoint == "filemetas" || r.endpoint == "share") {
      EXPECT_EQ(r.user_agent, std::optional<std::string>("pan.baidu.com"));
    } else {
      EXPECT_FALSE(r.user_agent.has_value()) << *r.user_agent;
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"precreate", "upload", "create", "filemetas", "share", "token", "uinfo"}));
}

TEST_F(NetdiskCalls, FileExistsAndShare) {
  auto client = Client();
  auto id = fake.AddFile("/apps/stelvo/a.mp4", 123, "0123456789abcdef0123456789abcdef");
  auto meta = client.FileExists(ctx, kToken, std::to_string(id));
  ASSERT_TRUE(meta.has_value()) << meta.error().Text();
  ASSERT_EQ(meta->List.size(), 1u);
  EXPECT_EQ(meta->List[0].FsId, id);
  EXPECT_EQ(meta->List[0].Path, "/apps/stelvo/a.mp4");
  EXPECT_EQ(meta->List[0].Size, 123u);
  auto r = fake.Requests("filemetas").back();
  EXPECT_EQ(r.query.at("fsids"), "[" + std::to_string(id) + "]");
  EXPECT_EQ(r.query.at("method"), "filemetas");

  fake.RemoveFile(id);
  auto gone = client.FileExists(ctx, kToken, std::to_string(id));
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(gone->List.empty());

  for (const char* bad : {"", "12a", "-1", "x", "99999999999999999999999"}) {
    auto got = client.FileExists(ctx, kToken, bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_THAT(got.error().Text(), HasSubstr("parse file id")) << bad;
  }
  EXPECT_EQ(fake.Count("filemetas"), 2u);

  id = fake.AddFile("/apps/stelvo/b.mp4", 1, "0123456789abcdef0123456789abcdef");
  tools::netdisk::ShareRequest share;
  share.FsidList = {std::to_string(id)};
  share.Period = 7;
  share.Pwd = "ab12";
  share.Remark = "课程";
  auto shared = client.Share(ctx, kToken, share);
  ASSERT_TRUE(shared.has_value()) << shared.error().Text();
  EXPECT_FALSE(shared->Data.Link.empty());
  EXPECT_EQ(shared->Data.Pwd, "ab12");
  r = fake.Requests("share").back();
  EXPECT_EQ(r.query, (std::map<std::string, std::string>{
                         {"appid", fake.GetOptions().app_key}, {"access_token", kToken}, {"product", "netdisk"}}));
  EXPECT_EQ(r.form, (std::map<std::string, std::string>{{"period", "7"},
                                                        {"pwd", "ab12"},
                                                        {"remark", "课程"},
                                                        {"ticket", ""},
                                                        {"fsid_list", "[\"" + std::to_string(id) + "\"]"}}));
}

}  // namespace
}  // namespace netdisktest
