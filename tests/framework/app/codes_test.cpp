#include <gtest/gtest.h>

#include "framework/app/codes.h"
#include "framework/app/server.h"

namespace {

using framework::app::ApiCode;

TEST(Vocabulary, CodesAndServerKinds) {
  EXPECT_EQ(framework::app::ZhDesc(ApiCode::Success), "操作成功");
  EXPECT_EQ(framework::app::ZhDesc(ApiCode::PermissionDenied), "权限检查失败，请联系管理员");
  EXPECT_EQ(framework::app::ZhDesc(ApiCode::NotFound), "404路径不存在");
  EXPECT_EQ(framework::app::ZhDesc(ApiCode::Busy), "系统正忙，请稍后重试");
  EXPECT_EQ(framework::app::ZhDesc(static_cast<ApiCode>(7)), "");
  EXPECT_EQ(framework::app::EnDesc(ApiCode::Fail), "");
  EXPECT_EQ(static_cast<int>(ApiCode::Busy), 503);

  for (const char* kind : {"net-tcp", "net-udp", "web-api", "simple-tls", "web-socket", "simple-http", "file-watcher"}) {
    EXPECT_TRUE(framework::app::ServType{kind}.Valid()) << kind;
  }
  for (const char* kind : {"", "Web-API", "web-api ", "http"}) {
    EXPECT_FALSE(framework::app::ServType{kind}.Valid()) << kind;
  }
  EXPECT_TRUE(framework::app::ErrClientConnNil().Is(framework::app::ErrClientConnNil()));
  EXPECT_EQ(framework::app::ErrClientConnNil().Text(), "client conn is nil");
}

}  // namespace
