// The device routes: the audited add, and the two uploads with their limits.
#include "fakes/recorddevice/fake_device.h"
#include "fixture.h"
#include "tools/recorddevice/mapper.h"

namespace {

using apitest::Answer;
using apitest::WebApiTest;

// Adds to the web fixture a form spool folder the tests can inspect, and device addresses that
// refuse connections.
class Devices : public WebApiTest {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp, which starts the server and through it calls Options(),
    // where temp_dir_ is read.
    temp_dir_ = std::filesystem::temp_directory_path() / daotest::UniqueName("stelvo_form");
    std::filesystem::create_directories(temp_dir_);
    WebApiTest::SetUp();
  }
  void TearDown() override {
    // The mapper is not owned by the fixture, so the addresses this test used are taken out by
    // hand.
    for (const auto& a : addresses_) tools::recorddevice::GetMapper().Delete(a);
    WebApiTest::TearDown();
    std::error_code ec;
    // Removed after the base TearDown has stopped the server, so no request can still be spooling
    // into it; the error code keeps a failed removal from throwing.
    std::filesystem::remove_all(temp_dir_, ec);
  }
  api::WebServerOptions Options() override {
    auto o = WebApiTest::Options();
    o.engine.limits.temp_dir = temp_dir_;
    return o;
  }
  // An address on which no device answers (refused at once).
  std::string OfflineAddress() {
    // The fake runs just long enough to obtain an address; once it is stopped nothing listens
    // there.
    fakes::FakeRecordDevice fake;
    EXPECT_TRUE(fake.Start());
    std::string address = fake.Address();
    fake.Stop();
    addresses_.push_back(address);
    return address;
  }
  // Inserts through the DAO rather than the add route, so no audit row arises. The id is the one
  // CreateDevice leaves in the struct.
  std::int64_t AddRow(const std::string& ip, const std::string& device_id) {
    internal::model::Device d;
    d.IP = ip;
    d.DeviceID = device_id;
    d.Name = "room " + device_id;
    d.Type = 1;
    EXPECT_TRUE(dao_->CreateDevice(d));
    return d.ID;
  }
  Answer Upload(const std::string& path, const std::string& token, httplib::MultipartFormDataItems items) {
    httplib::Headers h{{"Token", token}};
    auto r = Client().Post(path, h, items);
    // An empty Answer has status 0 and Code() -1, so a lost connection matches neither the success
    // nor the failure code the tests expect.
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }

  std::filesystem::path temp_dir_;
  std::vector<std::string> addresses_;
};

TEST_P(Devices, AddIsAuditedWithThePasswordMasked) {
  const std::string token = Session("9008", "", 21, "管理员");
  ShortenSession(token);
  const std::string address = OfflineAddress();
  const std::string body = R"({"dev_id":"77","ip":")" + address +
                           R"(","name":"一号教室","position":"二楼","username":"admin","password":"s3cret"})";
  Answer a = Post("/devices/add", body, token);
  // Adding succeeds although nothing answers at the address.
  ASSERT_EQ(a.Code(), 0) << a.body;
  auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "添加设备");
  EXPECT_EQ(rows[0].description, "设备名称：一号教室，设备 ID：77，设备 IP：" + address);
  EXPECT_EQ(rows[0].user_id, 21);
  EXPECT_EQ(rows[0].username, "管理员");
  EXPECT_TRUE(rows[0].ip.starts_with("127.0.0.1:")) << rows[0].ip;
  // Looks for the secret anywhere in the payload, so a copy outside the masked field would fail
  // too.
  EXPECT_EQ(rows[0].payload.find("s3cret"), std::string::npos) << rows[0].payload;
  EXPECT_NE(rows[0].payload.find(R"("password":"******")"), std::string::npos) << rows[0].payload;
  EXPECT_GT(SessionTTL(token), 3000);

  // The same address again fails: nothing more is stored.
  Answer again = Post("/devices/add", body, token);
  EXPECT_EQ(again.Code(), 1) << again.body;
  EXPECT_EQ(AuditRows().size(), 1u);
  // A listed page is not audited.
  Answer list = Post("/devices/list", "{}", token);
  ASSERT_EQ(list.Code(), 0) << list.body;
  // A count of 1 also shows that the refused second add left no row.
  EXPECT_EQ(list.Envelope()["data"]["count"], 1);
  EXPECT_EQ(AuditRows().size(), 1u);
}

TEST_P(Devices, RomFormValuesAndFileName) {
  const std::string token = Session("9008");
  const std::string a = OfflineAddress(), b = OfflineAddress(), other = OfflineAddress();
  const auto id_a = AddRow(a, "1"), id_b = AddRow(b, "2");
  AddRow(other, "3");
  struct Case {
    std::string selected_all;
    std::vector<std::string> ids;
    std::vector<std::string> failed;  // the devices the update reached
  };
  // Only the exact text "true" selects all devices; "True" and "1" fall back to the listed ids.
  // With id_a 1 and id_b 2, the first case sends "2", "x" and "10x" and reaches b alone: malformed
  // ids do not stop the valid ones. A single leading plus is accepted, so "+1" reaches a.
  const Case cases[] = {
      {"True", {std::to_string(id_b), "x", std::to_string(id_a) + "0x"}, {b}},
      {"1", {std::to_string(id_a), " 1", std::to_string(id_b)}, {a, b}},
      {"true", {}, {a, b, other}},
      {"no", {"+" + std::to_string(id_a), "+-1"}, {a}},
  };
  for (const auto& c : cases) {
    httplib::MultipartFormDataItems items = {{"selected_all", c.selected_all, "", ""}};
    for (const auto& id : c.ids) items.push_back({"ids", id, "", ""});
    items.push_back({"file", "FIRMWARE", "../../etc/固件.bin", "application/octet-stream"});
    Answer r = Upload("/devices/update-rom", token, items);
    // Each device is offline, so every one the batch reaches fails and is named in the message.
    // That makes the message the record of which devices were selected.
    EXPECT_EQ(r.Code(), 1) << r.body;
    std::string message = r.Envelope()["message"];
    for (const auto& address : {a, b, other}) {
      bool want = std::find(c.failed.begin(), c.failed.end(), address) != c.failed.end();
      // The colon keeps an address that is merely the beginning of another from matching.
      EXPECT_EQ(message.find(address + ":") != std::string::npos, want) << c.selected_all << " " << message;
    }
  }
  // Kept in the day's firmware folder only while the batch ran, never
  // outside it.
  EXPECT_TRUE(std::filesystem::is_directory(upload_dir_ / "firmware"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(upload_dir_)) {
    EXPECT_NE(e.path().filename(), "固件.bin") << e.path();
  }
  // Seen from upload_dir_/firmware, "../../etc" is the etc folder beside upload_dir_, which is
  // where the client's file name would lead if its directory part were kept.
  EXPECT_FALSE(std::filesystem::exists(upload_dir_.parent_path() / "etc" / "固件.bin"));
}

TEST_P(Devices, UploadsOverTheirLimitsLeaveNothingBehind) {
  // The server is already running, so this relies on the limits being read from config_ when a
  // request comes in.
  ASSERT_TRUE(config_.LoadText("project:\n  env: dev\n  maxLogoSize: 64\n  maxRomSize: 100\n"));
  const std::string token = Session("9008");
  struct Case {
    std::string path, field_name;
    std::size_t size;
    long long code;
    std::string message_part;
  };
  // The first two files are one byte over their limits, 65 against 64 and 101 against 100, and the
  // message must name the limit. The other two are small enough but sit in a field that is not
  // called "file".
  const Case cases[] = {
      {"/basics/upload", "file", 65, 1, "64"},
      {"/devices/update-rom", "file", 101, 1, "100"},
      {"/basics/upload", "other", 10, 1, "http: no such file"},
      {"/devices/update-rom", "other", 10, 1, "http: no such file"},
  };
  for (const auto& c : cases) {
    httplib::MultipartFormDataItems items = {{"selected_all", "true", "", ""},
                                             {c.field_name, std::string(c.size, 'z'), "f.bin", ""}};
    Answer r = Upload(c.path, token, items);
    EXPECT_EQ(r.Code(), c.code) << c.path << " " << r.body;
    std::string message = r.Envelope()["message"];
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    // Checked after each case, so a leftover spool file points to the route that left it.
    EXPECT_TRUE(std::filesystem::is_empty(temp_dir_)) << c.path;
  }
  EXPECT_TRUE(AuditRows().empty());
  // Nothing reached the upload folder but the fixture's own logo.
  std::size_t files = 0;
  // Adds 1 for a regular file and 0 for a directory, so empty folders do not count.
  for (const auto& e : std::filesystem::recursive_directory_iterator(upload_dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  // Within the limit the logo is stored and audited as a form.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(56, 'p');
  // The 8 signature bytes and 56 fillers make exactly 64 bytes, so the limit itself is still
  // allowed. The client's "dir/" is dropped from the stored name but kept in the audited payload.
  Answer ok = Upload("/basics/upload", token, {{"file", png, "dir/logo.png", "image/png"}});
  ASSERT_EQ(ok.Code(), 0) << ok.body;
  const std::string url = ok.Envelope()["data"]["url"];
  EXPECT_TRUE(url.ends_with("/logo.png")) << url;
  auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "上传 LOGO");
  EXPECT_EQ(rows[0].description, "Logo 地址：" + url);
  EXPECT_EQ(rows[0].payload, "file=dir/logo.png (64 bytes)") << "the form as the client sent it";
  EXPECT_TRUE(std::filesystem::is_empty(temp_dir_));
}

// The upload folder is the business layer's option alone: the logo and the
// firmware routes store into it and "/upload/" serves what they stored, a
// folder in the web API's own settings notwithstanding.
TEST_P(Devices, BothUploadRoutesStoreWhereTheUploadRouteServes) {
  namespace fs = std::filesystem;
  const fs::path chosen = fs::temp_directory_path() / daotest::UniqueName("stelvo_uploads_chosen");
  const fs::path ignored = fs::temp_directory_path() / daotest::UniqueName("stelvo_uploads_ignored");
  // The order matters: StopServer joins serve_, and assigning a new thread to one still joinable
  // would end the program. The helper must be replaced before StartServer, which hands it to the
  // new server.
  StopServer();
  ASSERT_TRUE(config_.LoadText("project:\n  env: dev\n  uploadPath: " + daotest::Yq(ignored.string()) + "\n"));
  helper_ = MakeHelper(chosen.string());
  StartServer();
  const std::string token = Session("9008");

  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(8, 'p');
  Answer logo = Upload("/basics/upload", token, {{"file", png, "logo.png", "image/png"}});
  ASSERT_EQ(logo.Code(), 0) << logo.body;
  const std::string url = logo.Envelope()["data"]["url"];
  ASSERT_TRUE(url.starts_with("/upload/")) << url;
  // The prefix is cut with its last slash, because joining a path that starts with a slash would
  // discard the chosen folder. For example "/upload/x/logo.png" is looked up as x/logo.png under
  // it.
  EXPECT_TRUE(fs::is_regular_file(chosen / url.substr(std::string("/upload/").size()))) << url;
  EXPECT_EQ(Get(url).body, png);

  Answer rom = Upload("/devices/update-rom", token,
                      {{"selected_all", "false", "", ""}, {"file", "FIRMWARE", "fw.bin", "application/octet-stream"}});
  // Nothing is selected and no ids are sent, so no device can fail and the call succeeds, unlike
  // the offline batches above.
  ASSERT_EQ(rom.Code(), 0) << rom.body;
  // The firmware went to the chosen folder, and went again once its (empty)
  // batch was done.
  EXPECT_TRUE(fs::is_directory(chosen / "firmware"));
  for (const auto& e : fs::recursive_directory_iterator(chosen)) EXPECT_NE(e.path().filename(), "fw.bin");

  // The configured folder must not even be created.
  EXPECT_FALSE(fs::exists(ignored));
  std::error_code ec;
  // The base TearDown removes only its own upload_dir_, so this folder is removed here.
  fs::remove_all(chosen, ec);
}

// The TEST_P bodies run once for each value listed here; without an instantiation they would not
// run.
INSTANTIATE_TEST_SUITE_P(MariaDB, Devices, ::testing::Values("mysql"));

}  // namespace
