/*
 * Checks fixed texts, codes and server kinds by exact value, then the values a configuration
 * object returns. The second test builds one Conf, reads its defaults, and then switches on
 * optional settings one after the other. Both work in this process and start no service.
 */
#include "framework/app/codes.h"

#include <gtest/gtest.h>

#include "framework/app/server.h"

namespace {

using framework::app::ApiCode;

TEST(Vocabulary, CodesAndServerKinds) {
  EXPECT_EQ(framework::app::ZhDesc(ApiCode::Success), "操作成功");
  EXPECT_EQ(framework::app::ZhDesc(ApiCode::PermissionDenied), "权限检查失败，请联系管理员");
  EXPECT_EQ(framework::app::ZhDesc(ApiCode::NotFound), "404路径不存在");
  EXPECT_EQ(framework::app::ZhDesc(ApiCode::Busy), "系统正忙，请稍后重试");
  // A number without a text gives an empty string, so a caller must be ready for a blank
  // description.
  EXPECT_EQ(framework::app::ZhDesc(static_cast<ApiCode>(7)), "");
  EXPECT_EQ(framework::app::EnDesc(ApiCode::Fail), "");
  EXPECT_EQ(static_cast<int>(ApiCode::Busy), 503);

  for (const char* kind :
       {"net-tcp", "net-udp", "web-api", "simple-tls", "web-socket", "simple-http", "file-watcher"}) {
    EXPECT_TRUE(framework::app::ServType{kind}.Valid()) << kind;
  }
  // Kinds match exactly: capitals, a trailing blank and the empty string are all refused.
  for (const char* kind : {"", "Web-API", "web-api ", "http"}) {
    EXPECT_FALSE(framework::app::ServType{kind}.Valid()) << kind;
  }
  // Two separate calls must give errors that match through Is.
  EXPECT_TRUE(framework::app::ErrClientConnNil().Is(framework::app::ErrClientConnNil()));
  EXPECT_EQ(framework::app::ErrClientConnNil().Text(), "client conn is nil");
}

}  // namespace

#include "framework/app/conf.h"

namespace {

TEST(Conf, NewKeepsTheValuesAndFlattensTheTitle) {
  auto c = framework::app::Conf::New("MorvaleRecord", "Maker\nRecording\r\nPlatform", "/tmp/x.pid",
                                     "./config/config.yaml", 28888, 28889);
  EXPECT_EQ(c->GetName(), "MorvaleRecord");
  // "\n" and "\r\n" are removed with nothing put in their place, so the words run together.
  EXPECT_EQ(c->GetBanner(), "MakerRecordingPlatform");
  EXPECT_EQ(c->GetPidFile(), "/tmp/x.pid");
  EXPECT_EQ(c->GetPort(), 28888);
  EXPECT_EQ(c->GetDebugPort(), 28889);
  EXPECT_FALSE(c->GetAuth());
  EXPECT_EQ(c->GetDB(), nullptr);
  EXPECT_EQ(c->GetMQTT(), nullptr);
  EXPECT_TRUE(c->GetServers().empty());
  c->UseAuth();
  EXPECT_TRUE(c->GetAuth());
  EXPECT_EQ(c->GetAuthTokenLen(), 0u);
  c->UseVerifyCode(framework::middleware::verify_code::NewConf(std::chrono::seconds(300)));
  ASSERT_TRUE(c->GetVerifyCode());
  EXPECT_EQ(c->GetVerifyCode()->ExpireTime, std::chrono::seconds(300));
}

}  // namespace
