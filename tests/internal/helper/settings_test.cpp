// Cloud-drive binding, watermark, logo upload and system information.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/config/config.h"
#include "framework/utils/json/json.h"
#include "record_fixture.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"

namespace {

using recordtest::RecordsTest;
using recordtest::WithUser;
using recordtest::WriteFile;
namespace fs = std::filesystem;

// Checks the operations behind the settings pages on the fixture shared with the catalogue tests.
// The drive tests place tokens in the fake drive, in the Dao or in both, and the mismatch between
// the two decides the answer. The upload and system tests first replace helper_ through MakeHelper
// with changed options, since these are fixed when it is built. Drive tokens are kept per user id
// and removed after each test.
class SettingsTest : public RecordsTest {
 protected:
  void TearDown() override {
    // Has to run before the base class takes the fixture down. dao_ can be null when the set-up
    // failed early.
    if (dao_) (void)dao_->DelBaiduToken(user_.ID);
    RecordsTest::TearDown();
  }
};

TEST_P(SettingsTest, AUsedCodeAnswersTheAccountAlreadyBound) {
  auto ctx = WithUser(user_);
  drive_.AddAuthCode("code-1", "https://site/cb");
  auto first = helper_->BaiduAuth(ctx, {"code-1", "https://site/cb"});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->BaiduName, "fake_user");
  ASSERT_TRUE(dao_->GetBaiduToken(user_.ID));

  // The drive takes a code once, so this second exchange fails there. As the account is already
  // bound, the caller still gets its name, as when a page is sent twice.
  auto again = helper_->BaiduAuth(ctx, {"code-1", "https://site/cb"});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->BaiduName, "fake_user");

  // Without a binding to fall back on, the same used code now ends in the message to authorize
  // again.
  ASSERT_TRUE(helper_->UnbindBaidu(ctx));
  auto expired = helper_->BaiduAuth(ctx, {"code-1", "https://site/cb"});
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Text(), "授权码已过期，请重新授权");

  // Other refusals of the drive pass unchanged.
  drive_.AddAuthCode("code-2", "https://site/cb");
  // This code is unused and only the redirect address differs, so it must not be reported as
  // expired.
  auto mismatch = helper_->BaiduAuth(ctx, {"code-2", "https://elsewhere"});
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().Text(), "授权码已过期，请重新授权");
}

TEST_P(SettingsTest, TheDriveTokenRefreshStoresOnlyOverItsOwnBinding) {
  // Stores a binding through the Dao, which also queues a refresh for it. That is why counts below
  // are taken after binding.
  auto bind = [&](const std::string& access, const std::string& refresh) {
    tools::netdisk::Oauth2Response t;
    t.AccessToken = access;
    t.RefreshToken = refresh;
    t.ExpiresIn = 3600;
    ASSERT_TRUE(dao_->SetBaiduToken(user_.ID, t));
  };
  auto refreshes = [&] {
    std::size_t n = 0;
    for (const auto& c : queue_->Calls()) n += c.type == "task:user:baidu:refresh_token";
    return n;
  };
  drive_.AddRefreshToken("r1");

  // The bound chain: the new token is stored and its own refresh queued.
  bind("old-access", "r1");
  ASSERT_TRUE(helper_->RefershBaiduToken({}, user_.ID, "r1"));
  auto fresh = dao_->GetBaiduToken(user_.ID);
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_NE(fresh->AccessToken, "old-access");
  EXPECT_TRUE(drive_.AccessTokenValid(fresh->AccessToken));
  EXPECT_NE(fresh->RefreshToken, "r1");
  // One refresh was queued by bind and one by storing the new token.
  ASSERT_EQ(refreshes(), 2u);
  // The next task has to carry the new refresh token, or the chain would come back with the old
  // one.
  EXPECT_NE(queue_->Calls().back().payload.find(fresh->RefreshToken), std::string::npos);

  // Unbound, then the old chain comes due: nothing stored, nothing queued.
  drive_.AddRefreshToken("r1");
  bind("a1", "r1");
  ASSERT_TRUE(helper_->UnbindBaidu(WithUser(user_)));
  auto queued = refreshes();
  // The drive was given r1 again, so what keeps the token from being stored is the missing
  // binding. The outdated task still ends as a success.
  ASSERT_TRUE(helper_->RefershBaiduToken({}, user_.ID, "r1"));
  EXPECT_FALSE(dao_->GetBaiduToken(user_.ID));
  EXPECT_EQ(refreshes(), queued);

  // Bound again with r2: the chain of r1 leaves r2's token alone.
  bind("a1", "r1");
  bind("a2", "r2");
  queued = refreshes();
  ASSERT_TRUE(helper_->RefershBaiduToken({}, user_.ID, "r1"));
  EXPECT_EQ(dao_->GetBaiduToken(user_.ID)->AccessToken, "a2");
  EXPECT_EQ(refreshes(), queued);

  // A refresh token the drive refuses leaves the stored token as it was.
  bind("a3", "r3");
  // r3 matches the binding but was never made known to the drive, so the exchange itself fails.
  auto refused = helper_->RefershBaiduToken({}, user_.ID, "r3");
  ASSERT_FALSE(refused);
  EXPECT_EQ(dao_->GetBaiduToken(user_.ID)->AccessToken, "a3");
}

TEST_P(SettingsTest, BindingCheckAsksTheDriveForABoundAccount) {
  auto ctx = WithUser(user_);
  auto unbound = helper_->BaiduCheck(ctx);
  ASSERT_TRUE(unbound) << unbound.error().Text();
  EXPECT_EQ(framework::json::Dump(*unbound), R"({"need_bind":true})");

  drive_.AddAccessToken("acc");
  tools::netdisk::Oauth2Response t;
  t.AccessToken = "acc";
  t.ExpiresIn = 3600;
  ASSERT_TRUE(dao_->SetBaiduToken(user_.ID, t));
  auto bound = helper_->BaiduCheck(ctx);
  ASSERT_TRUE(bound);
  EXPECT_EQ((*bound)["need_bind"], false);
  EXPECT_EQ((*bound)["info"]["baidu_name"], "fake_user");

  // A token the drive no longer accepts.
  t.AccessToken = "stale";
  // The Dao still has a token here, but the drive does not know it. The user is simply asked to
  // bind again, and the cause goes only to the log.
  ASSERT_TRUE(dao_->SetBaiduToken(user_.ID, t));
  testsupport::LogCapture logs;
  auto refused = helper_->BaiduCheck(ctx);
  ASSERT_TRUE(refused);
  EXPECT_EQ(framework::json::Dump(*refused), R"({"need_bind":true})");
  EXPECT_EQ(logs.Count({"get baidu user info failed, err: "}), 1);

  EXPECT_EQ(helper_->BaiduCheck(tools::api::Context::Detached()).error().Text(), "user not found");
}

TEST_P(SettingsTest, WatermarkFillsTheTemplateWithTheSessionAndTheTime) {
  auto user = user_;
  user.UserName = "li";
  user.UserSn = "S9";
  // The third argument is the template. An empty one gives an empty watermark, not an error.
  ASSERT_TRUE(dao_->SaveBasic("No. 1 School", "", ""));
  auto empty = helper_->Watermark(WithUser(user));
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(*empty, "");

  ASSERT_TRUE(dao_->SaveBasic("No. 1 School", "", "{{.SchoolName}}|{{.Username}}|{{.CurrentTime}}|{{.UserSN}}"));
  auto text = helper_->Watermark(WithUser(user));
  ASSERT_TRUE(text) << text.error().Text();
  // School name comes from the saved basics, user name and serial number from the session, and the
  // time from the fixed clock.
  EXPECT_EQ(*text, "No. 1 School|li|2024-05-06 09:30:00|S9");
}

TEST_P(SettingsTest, LogoIsCopiedUnderTheDayFolderForEveryoneToRead) {
  fs::path uploads = ftp_root_ / "uploads";
  auto o = Options();
  o.upload_path = uploads.string();
  // The address returned below is this base plus "/upload/", the day and the file name.
  o.records.backend = [] { return std::string("https://h/api2"); };
  MakeHelper(std::move(o));
  fs::path tmp = ftp_root_ / "form-part";
  WriteFile(tmp, "PNGDATA");
  // The source is readable by its owner only; the copy must not take over that mode, as the checks
  // below show.
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);
  // An older, longer logo of the same name is replaced whole.
  WriteFile(uploads / "2024-05-06" / "a.png", "an older and longer logo");

  // The name sent with the form contains folders, of which only the last part, a.png, may be used.
  framework::server::kit::FormFile file{"file", "some/dir/a.png", "image/png", tmp, 7};
  auto url = helper_->Upload(WithUser(user_), file);
  ASSERT_TRUE(url) << url.error().Text();
  EXPECT_EQ(*url, "https://h/api2/upload/2024-05-06/a.png");
  std::ifstream in(uploads / "2024-05-06" / "a.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNGDATA");
  // The upload is copied, not moved, so the temporary file is still there.
  EXPECT_TRUE(fs::exists(tmp));

  // Starts from nothing, so that folder and file get their modes from Upload and not from the
  // WriteFile above.
  fs::remove_all(uploads);
  ASSERT_TRUE(helper_->Upload(WithUser(user_), file));
  // The process mask can be read only by setting it, so it is set to 0 and put back at once. With
  // a mask of 022 the folder is expected as 0755 and the file as 0644.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat((uploads / "2024-05-06").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
  ASSERT_EQ(stat((uploads / "2024-05-06" / "a.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // None of these has a usable last part: "dir/" ends in an empty name and "dir/.." in the parent
  // folder.
  for (std::string name : {"", ".", "..", "dir/", "dir/.."}) {
    file.filename = name;
    EXPECT_FALSE(helper_->Upload(WithUser(user_), file)) << name;
  }
  // Only a.png is there, so the refused names left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(uploads / "2024-05-06"), fs::directory_iterator()), 1);
}

TEST_P(SettingsTest, SystemInformationEndsWithTheLogCountAndTheBackup) {
  internal::model::AuditLog entry;
  entry.Action = "登录";
  ASSERT_TRUE(dao_->SaveLog(entry));
  // Resets the entry before setting the second action, so nothing from the first save is carried
  // into the second row.
  ASSERT_TRUE(dao_->SaveLog((entry = {}, entry.Action = "退出", entry)));
  auto runner = std::make_shared<testsupport::RecordingRunner>();
  // Only the heading line, so the disk listing has no rows and does not depend on the machine.
  runner->OnOutput("df -h", "Filesystem Size Used Avail Use% Mounted\n");
  auto o = Options();
  o.records.host.runner = runner;
  // A short sample keeps the processor measurement from slowing the test.
  o.records.host.cpu_sample = std::chrono::milliseconds(10);
  MakeHelper(std::move(o));
  auto info = helper_->SystemInfo(WithUser(user_));
  ASSERT_TRUE(info) << info.error().Text();
  ASSERT_GE(info->size(), 2u);
  // Earlier items depend on the host, so only the last two are compared. The ordered type keeps
  // the keys in their written order, which the text comparison needs.
  nlohmann::ordered_json last = info->back(), count = (*info)[info->size() - 2];
  EXPECT_EQ(framework::json::Dump(count), R"({"key":"log_count","value":2,"label":"日志数量"})");
  EXPECT_EQ(framework::json::Dump(last), R"({"key":"database_backup","value":"","label":"数据库备份"})");
}

// The instantiation for RecordsTest does not extend to derived fixtures, so this class needs its
// own.
INSTANTIATE_TEST_SUITE_P(MySql, SettingsTest, ::testing::Values("mysql"));

}  // namespace
