// The session and settings routes.
#include "fixture.h"

namespace {

using apitest::Answer;
using apitest::Json;
using apitest::WebApiTest;

class Site : public WebApiTest {};

TEST_P(Site, CaptchaIsAKeyAndAPngDataUrl) {
  Answer a = Post("/site/captcha-image", "");
  ASSERT_EQ(a.Code(), 0) << a.body;
  Json data = a.Envelope()["data"];
  EXPECT_EQ(data["key"].get<std::string>().size(), 20u);
  EXPECT_TRUE(data["img"].get<std::string>().starts_with("data:image/png;base64,"));
  // Exactly two members, so the answer gives away nothing else, such as the captcha's solution.
  EXPECT_EQ(data.size(), 2u);
}

TEST_P(Site, SettingsAreSavedAndReadBackWithTheVersion) {
  const std::string token = Session("9008");
  ASSERT_EQ(Post("/basics/update", R"({"name":"二中","watermark":"w"})", token).Code(), 0);
  Answer info = Post("/basics/info", "");
  ASSERT_EQ(info.Code(), 0) << info.body;
  Json data = info.Envelope()["data"];
  EXPECT_EQ(data["name"], "二中");
  EXPECT_EQ(data["logo"], "") << "a missing logo is saved empty";
  EXPECT_EQ(data["version"], "9.8.7");
  // The four are name, logo, watermark and version. The first three are stored settings, while the
  // version is added when they are read.
  EXPECT_EQ(data.size(), 4u);
  EXPECT_EQ(AuditRows().at(0).description, "学校名称：二中，Logo 地址：，水印文案：w");
}

TEST_P(Site, StorageIsTheUsageOfTheFtpDirectory) {
  Answer a = Post("/basics/storage", "{}", Session("9008"));
  ASSERT_EQ(a.Code(), 0) << a.body;
  Json data = a.Envelope()["data"];
  for (const char* key : {"path", "total", "free", "used", "percent"}) EXPECT_TRUE(data.contains(key)) << key;
  // The percentage is sent as text with its sign, not as a number.
  EXPECT_TRUE(data["percent"].get<std::string>().ends_with("%")) << a.body;
}

TEST_P(Site, WithoutAnUploadFolderOnlyThatDirectoryIsLeftOut) {
  StopServer();
  // The helper is replaced while the server is stopped, so that the new server starts with the
  // empty upload folder. Only /upload may disappear: the settings route and /ftp are called
  // afterwards to show that the rest still works.
  helper_ = MakeHelper("");
  StartServer();
  EXPECT_EQ(Get("/upload/logo.png").status, 404);
  EXPECT_EQ(Post("/basics/info").status, 200);
  // A user who sees every course reads any file of the tree.
  EXPECT_EQ(Get("/ftp/a.mp4", Session("9001,9006")).body, "0123456789");
}

INSTANTIATE_TEST_SUITE_P(MariaDB, Site, ::testing::Values("mysql"));

}  // namespace
