// The rewrite of the configuration file's address keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "internal/dao/fixture.h"
#include "internal/helper/helper.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

// Changes the host in a YAML configuration file and checks what happens to everything else in it.
// Each test works in its own temporary folder with two possible places, config.yaml and, as a
// fallback, stelvo/config.yaml. Tests write one of them, call UpdateConfigHost and compare the
// file's text, so a refused or failed call can be shown to have left it untouched.
class ConfigHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / daotest::UniqueName("stelvo_conf");
    fs::create_directories(dir_ / "stelvo");
    internal::helper::HelperOptions o;
    o.records.config_file = dir_ / "config.yaml";
    o.records.fallback_config_file = dir_ / "stelvo" / "config.yaml";
    helper_ =
        std::make_unique<internal::helper::Helper>(tools::netdisk::NewNetdiskClient("k", "s", "g"), dao_, std::move(o));
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  // Besides the three addresses it holds env, port and password, which must survive the rewrite.
  static constexpr const char* kConfig =
      "project:\n  frontend: https://old/layout/device/recordList\n  backend: https://old/api2\n  env: prod\n"
      "ftp_server:\n  host: old\n  port: 21\nmysql:\n  password: secret\n";

  fs::path dir_;
  // Built without connections, because these tests touch only files. Members are destroyed in
  // reverse order, so helper_ goes before the Dao it was given.
  internal::dao::Dao dao_{nullptr, nullptr, nullptr, {}};
  std::unique_ptr<internal::helper::Helper> helper_;
};

TEST_F(ConfigHostTest, SetsTheThreeAddressesAndKeepsTheRestModeAndOwner) {
  fs::path file = dir_ / "stelvo" / "config.yaml";
  Write(file, kConfig);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  // Giving a file to another owner normally needs root, so the test has to run with that right.
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(helper_->UpdateConfigHost({}, "10.0.0.5"));
  EXPECT_EQ(Read(file),
            "ftp_server:\n  host: \"10.0.0.5\"\n  port: 21\nmysql:\n  password: secret\n"
            "project:\n  backend: https://10.0.0.5/api2\n  env: prod\n"
            "  frontend: https://10.0.0.5/layout/device/recordList\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 65534u);

  // The first place wins once it exists.
  fs::path first = dir_ / "config.yaml";
  Write(first, kConfig);
  ASSERT_TRUE(helper_->UpdateConfigHost({}, "10.0.0.6"));
  EXPECT_NE(Read(first).find("https://10.0.0.6/api2"), std::string::npos);
  EXPECT_NE(Read(file).find("https://10.0.0.5/api2"), std::string::npos);
}

TEST_F(ConfigHostTest, RefusesAnythingButAnIpv4AddressWithoutWriting) {
  fs::path file = dir_ / "stelvo" / "config.yaml";
  Write(file, kConfig);
  // Among them are an IPv6-mapped address, an octet above 255, a trailing blank and a leading
  // zero, which some parsers read as octal.
  for (std::string host :
       {"", "::ffff:10.0.0.5", "10.0.0", "10.0.0.256", "10.0.0.5/24", "a.b.c.d", "10.0.0.5 ", "10..0.5", "010.0.0.5"}) {
    EXPECT_FALSE(helper_->UpdateConfigHost({}, host)) << host;
  }
  EXPECT_EQ(Read(file), kConfig);
}

TEST_F(ConfigHostTest, AFileThatIsNotYamlIsNamedByItsKeyAndLeftAsItWas) {
  fs::path file = dir_ / "stelvo" / "config.yaml";
  const std::string broken = "project: [unclosed\n";
  Write(file, broken);
  auto st = helper_->UpdateConfigHost({}, "10.0.0.5");
  ASSERT_FALSE(st);
  // The error names project.frontend although the fault concerns the whole file.
  EXPECT_TRUE(st.error().Text().starts_with("replace yaml item: project.frontend error: ")) << st.error().Text();
  EXPECT_EQ(Read(file), broken);
}

TEST_F(ConfigHostTest, AMissingFileIsLoggedAndReturned) {
  testsupport::LogCapture logs;
  auto st = helper_->UpdateConfigHost({}, "10.0.0.5");
  ASSERT_FALSE(st);
  // The logged line carries the same text as the returned error, and appears once.
  EXPECT_EQ(logs.Count({"read config file error: ", st.error().Text()}), 1);
  EXPECT_FALSE(fs::exists(dir_ / "stelvo" / "config.yaml"));
}

}  // namespace
