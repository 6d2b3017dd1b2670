// The main roads of the server, walked from outside over HTTP against the
// real binary, once on each SQL server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/api_client.h"
#include "e2e/server_process.h"
#include "fakes/mqtt/device.h"
#include "fakes/mqtt/peer.h"
#include "fakes/mqtt/sso.h"
#include "fakes/netdisk/fake_netdisk.h"
#include "fakes/recorddevice/fake_device.h"
#include "framework/config/config.h"
#include "support/notify_socket.h"
#include "support/private_broker.h"
#include "support/services.h"
#include "support/subprocess.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using framework::json::Json;
using namespace std::chrono_literals;

// The server's task worker and watcher read this Redis database only.
constexpr int kRedisDb = 13;

// Replaces an earlier file. Binary mode keeps the bytes as given, which the range downloads below
// count on; the stream is closed on return.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class Walk : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    database_ = std::make_unique<PrivateDatabase>(GetParam());
    ASSERT_TRUE(database_->Create());
    ASSERT_TRUE(FlushRedis(kRedisDb)) << "redis database " << kRedisDb;

    const auto mqtt = testsupport::Mqtt();
    fakes::FakeSso::Options so;
    so.host = mqtt.host;
    so.port = mqtt.port;
    so.user = mqtt.sso_user;
    so.password = mqtt.sso_password;
    sso_ = std::make_unique<fakes::FakeSso>(so);
    ASSERT_TRUE(sso_->Start());
    user_password_ = RandomSecret(12);
    sso_->AddUser({"teacher", user_password_, 42, "李老师", "9005,9006,9008", 1});

    // Building the settings draws the app key and the secret key, so they exist before the drive,
    // which is given the same pair.
    ServerSettings s;
    fakes::netdisk::FakeNetdisk::Options drive;
    drive.app_key = s.app_key;
    drive.secret_key = s.secret_key;
    drive_ = std::make_unique<fakes::netdisk::FakeNetdisk>(drive);
    ASSERT_TRUE(drive_->Start());
    s.netdisk_host = drive_->BaseUrl();
    s.netdisk_ca_file = drive_->CaFile();
    s.sql_type = GetParam();
    s.database = database_->Name();
    s.redis_db = kRedisDb;
    // Building the object launches nothing, so its FTP folders can be laid out between here and
    // Start.
    server_ = std::make_unique<ServerProcess>(s);
    // Folders that exist before the start are watched by the first walk.
    fs::create_directories(server_->FtpRoot() / "dev" / "G1_Math_Li_T01_77");
    fs::create_directories(server_->FtpRoot() / "dev" / "rec2");
    auto st = server_->Start();
    ASSERT_TRUE(st) << st.error().Text();
  }

  // Prints the server's output when a test failed with the server still held. The server then goes
  // first, so that nothing uses the drive, the sign-on or the database while these are taken down.
  void TearDown() override {
    if (server_ && server_->Running() && HasFailure()) {
      std::cerr << "server output:\n" << server_->Output() << "\n";
    }
    server_.reset();
    drive_.reset();
    sso_.reset();
    database_.reset();
  }

  // Logs in through the captcha-free route; answers the session.
  // Other test programs acting as "record" on the shared broker (outside
  // this CTest run's lock) can take the sign-on answer: one more try then.
  Json Login(ApiClient& api) {
    // The loop relies on a fresh Answer having a non-zero code, or the first attempt would not be
    // made. After three failures the EXPECT records the last body and the client stays without a
    // token.
    Answer a;
    for (int attempt = 0; attempt < 3 && a.Code() != 0; ++attempt) {
      a = api.Post("/site/login-without-captcha", Json{{"username", "teacher"}, {"password", user_password_}});
    }
    EXPECT_EQ(a.Code(), 0) << a.body;
    Json data = a.Data();
    if (data.is_object() && data.contains("token")) api.SetToken(data["token"].get<std::string>());
    return data;
  }

  // Every stored audit row, all columns in one line.
  std::vector<std::string> AuditRows() {
    // Query joins the columns with "|", action first. A starts_with on a row therefore tests the
    // action, and a find looks through all four columns.
    auto rows = database_->Query("SELECT action, description, payload, response FROM audit_logs ORDER BY id");
    EXPECT_TRUE(rows) << rows.error().Text();
    return rows ? *rows : std::vector<std::string>{};
  }

  // Members are destroyed in reverse order, which gives the same sequence as TearDown: server,
  // drive, sign-on, database.
  std::unique_ptr<PrivateDatabase> database_;
  std::unique_ptr<fakes::FakeSso> sso_;
  std::unique_ptr<fakes::netdisk::FakeNetdisk> drive_;
  std::unique_ptr<ServerProcess> server_;
  std::string user_password_;
};

// The order of the steps matters: the 401 check has to come before Login, which stores the token
// in the client, and the stop comes last because it ends the server the other calls need.
TEST_P(Walk, SignOnCaptchaAndShutdown) {
  ApiClient api(kApiPort);
  Answer captcha = api.PostText("/site/captcha-image", "");
  ASSERT_EQ(captcha.Code(), 0) << captcha.body;
  const Json image = captcha.Data();
  ASSERT_TRUE(image.is_object()) << captcha.body;
  EXPECT_TRUE(image["img"].get<std::string>().starts_with("data:image/png;base64,"));
  // The name, the password and the key are all valid, so the code "never" is the one thing left to
  // refuse, and the message has to say so.
  Answer wrong = api.Post(
      "/site/login",
      Json{{"username", "teacher"}, {"password", user_password_}, {"key", image["key"]}, {"verify_code", "never"}});
  EXPECT_NE(wrong.Code(), 0);
  EXPECT_EQ(wrong.Message(), "验证码错误") << wrong.body;

  EXPECT_EQ(api.Post("/devices/list", Json::object()).status, 401) << "no session yet";
  Login(api);
  ASSERT_FALSE(api.Token().empty());
  Answer info = api.Post("/site/info", Json::object());
  ASSERT_EQ(info.Code(), 0) << info.body;
  EXPECT_EQ(info.Data()["name"], "teacher") << "the sign-on answer's login name";
  // This host's network settings are not ones the server can read.
  EXPECT_EQ(api.Post("/system/networks", Json::object()).status, 500);
  // A logo lands in the configured upload folder, and "/upload/" serves it
  // from there.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(8, 'p');
  // Sixteen bytes, the eight of the PNG signature and eight times 'p': not a picture that decodes,
  // but enough to compare what is served with what was sent.
  Answer logo = api.PostForm("/basics/upload", {{"file", png, "logo.png", "image/png"}});
  ASSERT_EQ(logo.Code(), 0) << logo.body;
  const std::string url = logo.Data()["url"];
  // The part before "/upload/" is not fixed by the test, so the url is cut there. For
  // "/x/upload/logo.png" at is 2; substr(10) gives "logo.png", the path below UploadRoot, and
  // substr(2) gives the path to request.
  const auto at = url.find("/upload/");
  ASSERT_NE(at, std::string::npos) << url;
  EXPECT_TRUE(std::filesystem::is_regular_file(server_->UploadRoot() / url.substr(at + 8))) << url;
  EXPECT_EQ(api.Get(url.substr(at)).body, png);

  // The last log line may be on either stream, so both are searched. After this Running() is false
  // and TearDown has no server left to print from.
  auto done = server_->Terminate();
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_NE((done.out + done.err).find("application MorvaleRecord is shutdown"), std::string::npos)
      << done.out << done.err;
}

// The ids of the listed devices by address.
std::map<std::string, std::int64_t> DeviceIds(const Answer& list) {
  // Data that is no object, or a list that is no array, gives an empty map, so callers check the
  // size before they use an id.
  std::map<std::string, std::int64_t> ids;
  const Json data = list.Data();
  if (!data.is_object() || !data["list"].is_array()) return ids;
  for (const auto& d : data["list"]) ids[d["ip"].get<std::string>()] = d["id"].get<std::int64_t>();
  return ids;
}

// Two devices, so that batch control has more than one target and the delete has one to spare.
// Each gets a random password, which the end of the test looks for in the audit rows.
TEST_P(Walk, DevicesAddListModifyControlDelete) {
  ApiClient api(kApiPort);
  const Json session = Login(api);
  fakes::FakeRecordDevice::Options oa, ob;
  oa.password = RandomSecret(10);
  oa.device_id = 77;
  ob.password = RandomSecret(10);
  ob.device_id = 78;
  fakes::FakeRecordDevice a(oa), b(ob);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());

  // The tuples hold pointers, so the loop works on the very fakes and options that the checks
  // further down read.
  for (auto [fake, opts, name] : {std::tuple{&a, &oa, "一号教室"}, std::tuple{&b, &ob, "二号教室"}}) {
    Answer added = api.Post("/devices/add", Json{{"dev_id", std::to_string(opts->device_id)},
                                                 {"ip", fake->Address()},
                                                 {"name", name},
                                                 {"position", "二楼"},
                                                 {"username", opts->username},
                                                 {"password", opts->password}});
    ASSERT_EQ(added.Code(), 0) << name << ": " << added.body;
  }
  Answer list = api.Post("/devices/list", Json::object());
  ASSERT_EQ(list.Code(), 0) << list.body;
  EXPECT_EQ(list.Data()["count"], 2) << list.body;
  auto ids = DeviceIds(list);
  ASSERT_EQ(ids.size(), 2u) << list.body;
  // operator[] adds an id of 0 for an address the map does not hold, hence the size check before
  // it.
  const std::int64_t id_a = ids[a.Address()], id_b = ids[b.Address()];

  Answer modified = api.Post("/devices/modify", Json{{"id", id_a},
                                                     {"ip", a.Address()},
                                                     {"name", "三号教室"},
                                                     {"dev_id", "77"},
                                                     {"position", "三楼"},
                                                     {"username", oa.username},
                                                     {"password", oa.password}});
  ASSERT_EQ(modified.Code(), 0) << modified.body;
  // The filter is part of a name: "三号" matches the renamed "三号教室" and not "二号教室", so one device of
  // the two is left.
  Answer renamed = api.Post("/devices/list", Json{{"name", "三号"}});
  ASSERT_EQ(renamed.Code(), 0) << renamed.body;
  EXPECT_EQ(renamed.Data()["count"], 1) << renamed.body;

  // Compared with its own earlier value, not with a fixed one. No wait stands between the answer
  // and the second look, so the route must have driven the recorder by the time it answers.
  const Json status_before = a.State("recordStatus");
  Answer control = api.Post("/devices/batch-control", Json{{"ids", {id_a, id_b}}, {"action", "start"}});
  ASSERT_EQ(control.Code(), 0) << control.body;
  EXPECT_NE(a.State("recordStatus"), status_before) << "the recorder was started";
  EXPECT_FALSE(b.RequestsTo("/sdk/login").empty() && b.Requests().empty()) << "the second device was reached";

  Answer pilot = api.Post("/devices/pilot", Json{{"ids", {id_a}},
                                                 {"pilot_mode", 1},
                                                 {"picture_mode", 2},
                                                 {"picture_channel", 1},
                                                 {"picture_positions", Json::array()}});
  EXPECT_EQ(pilot.Code(), 0) << pilot.body;
  Answer got = api.Post("/devices/get-pilot", Json{{"id", id_a}});
  EXPECT_EQ(got.Code(), 0) << got.body;

  Answer deleted = api.Post("/devices/delete", Json{{"id", id_b}});
  ASSERT_EQ(deleted.Code(), 0) << deleted.body;
  Answer rest = api.Post("/devices/list", Json::object());
  EXPECT_EQ(rest.Data()["count"], 1) << rest.body;

  // Audited calls leave rows; no secret is stored in any of them.
  const auto rows = AuditRows();
  // One row for each kind of call made above is enough; neither their order nor their number is
  // checked.
  for (const char* action : {"添加设备", "更新设备信息", "批量控制设备", "导播设置", "删除设备"}) {
    EXPECT_TRUE(std::ranges::any_of(rows, [&](const std::string& r) { return r.starts_with(action); }))
        << "no audit row " << action;
  }
  std::vector<std::string> secrets = {oa.password, ob.password, api.Token(),
                                      session["user"]["basic_token"].get<std::string>()};
  for (const auto& platform_token : sso_->Tokens()) secrets.push_back(platform_token);
  for (const auto& row : rows) {
    for (const auto& secret : secrets) {
      // An empty string is found at position 0 of any row and would fail the next check with a
      // misleading message, so it is ruled out first.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(row.find(secret), std::string::npos) << row;
    }
  }
}

// The listed courses ("del" 0: the catalogue, 1: the recycle bin).
Json Courses(const ApiClient& api, int del) {
  Answer a = api.Post("/record/list", Json{{"del", del}});
  // This also counts inside a WaitUntil: an error answer during polling fails the test even if a
  // later poll succeeds.
  EXPECT_EQ(a.Code(), 0) << a.body;
  const Json data = a.Data();
  // Anything but a list becomes an empty array, so callers can poll on size() without looking at
  // the shape.
  return data.is_object() && data["list"].is_array() ? data["list"] : Json::array();
}

// Answers a pointer into the given list, or null when no course has the name. The list must
// outlive the pointer, so callers keep it in a variable and do not pass the result of Courses
// directly.
const Json* ByName(const Json& list, const std::string& name) {
  for (const auto& c : list) {
    if (c["course_name"] == name) return &c;
  }
  return nullptr;
}

// Takes two courses, one described by a meta.json and one by an info.json, through listing,
// download, change, recycle bin and final removal. The second course stays to the end, to show
// that the removal touches one folder.
TEST_P(Walk, RecordingsFromTheFtpTree) {
  ApiClient api(kApiPort);
  Login(api);
  const fs::path meta_folder = server_->FtpRoot() / "dev" / "G1_Math_Li_T01_77";
  const fs::path info_folder = server_->FtpRoot() / "dev" / "rec2";
  // The media file comes before the description that names it. Each byte is the digit of its own
  // offset, so a range's content can be told from its bounds.
  WriteFile(meta_folder / "a.mp4", "0123456789");
  WriteFile(meta_folder / "meta.json",
            R"({"metaFile":"m","recordId":"r1","liveId":"L9","creationTime":"2024-03-01 08:00:00:123",)"
            R"("fileList":[{"channelName":"A","subFileList":[)"
            R"({"name":"a.mp4","duration":5,"startTime":"2024-03-01 08:00:01:000"}]}]})");
  WriteFile(info_folder / "b.mp4", "abcdefghij");
  WriteFile(info_folder / "info.json",
            R"({"courseInfo":{"course":"Physics","teacher":"Wang","teacherSn":"T02","courseSn":"20240302090000",)"
            R"("className":"Room 3"},"fileList":[{"channelName":"B","subFileList":[)"
            R"({"name":"b.mp4","size":10,"duration":20,"startTime":"2024-03-02 09:00:00"}]}]})");
  // The watcher reads a file once two size checks agree.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Courses(api, 0).size() == 2; }, 30s))
      << framework::json::Dump(Courses(api, 0));
  const Json listed = Courses(api, 0);
  const Json* physics = ByName(listed, "Physics");
  ASSERT_NE(physics, nullptr) << framework::json::Dump(listed);
  EXPECT_EQ((*physics)["teacher_name"], "Wang");
  const Json* math = nullptr;
  // Two courses are listed, so the one that is not physics is the other. Comparing addresses works
  // because c refers into listed, as the pointer does.
  for (const auto& c : listed) {
    if (&c != physics) math = &c;
  }
  ASSERT_NE(math, nullptr);
  const std::string math_id = (*math)["record_id"].get<std::string>();
  const std::string physics_id = (*physics)["record_id"].get<std::string>();

  // Browse the files and download one with a range.
  Answer medias = api.Post("/record/info", Json{{"record_id", math_id}});
  ASSERT_EQ(medias.Code(), 0) << medias.body;
  Json files = medias.Data();
  // Accepts the files as a bare array or as an object with a "list".
  if (files.is_object() && files.contains("list")) files = files["list"];
  ASSERT_TRUE(files.is_array() && files.size() == 1) << medias.body;
  const std::string file_path = files[0]["file_path"].get<std::string>();
  // Both ends of an HTTP range are included: 2-5 is four bytes, offsets 2, 3, 4 and 5. Status 206
  // shows that a part was sent and not the whole file.
  Answer part = api.Get(file_path, {{"Range", "bytes=2-5"}});
  EXPECT_EQ(part.status, 206) << file_path << ": " << part.body;
  EXPECT_EQ(part.body, "2345");
  // The same file through the second route. Its path travels as a query parameter here, so it is
  // encoded first.
  Answer named = api.Get(
      "/record/download-media?record_id=" + math_id + "&file_path=" + httplib::detail::encode_query_param(file_path),
      {{"Range", "bytes=0-3"}});
  EXPECT_EQ(named.status, 206) << named.body;
  EXPECT_EQ(named.body, "0123");
  ApiClient anonymous(kApiPort);
  // The same path that was just served, asked for by a client that did not log in.
  EXPECT_EQ(anonymous.Get(file_path).status, 401) << "files need a session";

  Answer detail = api.Post("/record/detail", Json{{"record_id", physics_id}});
  ASSERT_EQ(detail.Code(), 0) << detail.body;
  // The record id stays while the name changes, so the course has to be found again under
  // "Optics", in a fresh listing.
  Answer modified =
      api.Post("/record/modify", Json{{"record_id", physics_id}, {"teacher_name", "Zhao"}, {"course_name", "Optics"}});
  ASSERT_EQ(modified.Code(), 0) << modified.body;
  const Json after_modify = Courses(api, 0);
  const Json* optics = ByName(after_modify, "Optics");
  ASSERT_NE(optics, nullptr);
  EXPECT_EQ((*optics)["teacher_name"], "Zhao");

  // Recycle, restore, recycle again and remove for good: the folder goes.
  ASSERT_EQ(api.Post("/record/delete", Json{{"record_id", math_id}}).Code(), 0);
  EXPECT_EQ(Courses(api, 0).size(), 1u);
  EXPECT_EQ(Courses(api, 1).size(), 1u);
  ASSERT_EQ(api.Post("/record/back", Json{{"record_id", math_id}}).Code(), 0);
  EXPECT_EQ(Courses(api, 0).size(), 2u);
  EXPECT_EQ(Courses(api, 1).size(), 0u);
  ASSERT_EQ(api.Post("/record/delete", Json{{"record_id", math_id}}).Code(), 0);
  Answer removed = api.Post("/record/remove-medias", Json{{"record_id", math_id}});
  ASSERT_EQ(removed.Code(), 0) << removed.body;
  // Polled for up to 10 s, so the folder may disappear some time after the answer.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(meta_folder); }, 10s)) << meta_folder;
  EXPECT_TRUE(Courses(api, 1).empty());
  EXPECT_TRUE(fs::exists(info_folder / "b.mp4")) << "the other course keeps its files";

  const auto rows = AuditRows();
  for (const char* action : {"更新录播信息", "删除录播内容", "恢复录播内容", "彻底删除录播文件"}) {
    EXPECT_TRUE(std::ranges::any_of(rows, [&](const std::string& r) { return r.starts_with(action); }))
        << "no audit row " << action;
  }
  for (const auto& row : rows) EXPECT_EQ(row.find(api.Token()), std::string::npos) << row;
}

// Recordings dropped while the server is down are catalogued at the next
// start, each once; a restart adds nothing; removed courses stay removed.
TEST_P(Walk, RecordingsDroppedWhileStopped) {
  // SetUp has started the server already, so this ends the first run; the result keeps its output
  // for the order check below.
  const auto first = server_->Terminate();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // The entry registered the services in the order 4, 1, 0, 6.
  const std::string out = first.out + first.err;
  std::size_t last = 0;
  for (const char* id : {"model 4 - ", "model 1 - ", "model 0 - ", "model 6 - "}) {
    const std::size_t at = out.find(std::string(id));
    ASSERT_NE(at, std::string::npos) << id << out;
    // Each id is searched from the start of the output, so a service registered too early gives a
    // smaller position. Equality is allowed because last begins at 0, where the first id may
    // stand.
    EXPECT_GE(at, last) << id;
    last = at;
  }

  const fs::path root = server_->FtpRoot();
  // This description names no course, so the "Math" looked up below comes from the folder's name,
  // where it is the second part. The media files it and the next one list are not written in this
  // test: the catalogue has to be built from the descriptions.
  WriteFile(root / "dev" / "G1_Math_Li_T01_77" / "meta.json",
            R"({"creationTime":"2024-03-01 08:00:00:123","fileList":[{"channelName":"A","subFileList":[)"
            R"({"name":"a.mp4","duration":5,"startTime":"2024-03-01 08:00:01:000"}]}]})");
  WriteFile(root / "dev" / "rec2" / "info.json", R"({"courseInfo":{"course":"Physics"},"fileList":[{"subFileList":[)"
                                                 R"({"name":"b.mp4","startTime":"2024-03-02 09:00:00"}]}]})");
  // Lies directly under the FTP root and not under "dev", and lists no files. It must still be
  // catalogued, as the third course.
  fs::create_directories(root / "x_y_Zhao_T3");
  WriteFile(root / "x_y_Zhao_T3" / "meta.json", R"({"creationTime":"2024-03-03 08:00:00:000","fileList":[]})");

  // The same object again, so the folders, the database and the keys are those of the first run: a
  // restart, not a new server.
  auto started = server_->Start();
  ASSERT_TRUE(started) << started.error().Text();
  ApiClient api(kApiPort);
  Login(api);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Courses(api, 0).size() == 3; }, 30s))
      << framework::json::Dump(Courses(api, 0)) << server_->Output();

  // Physics to the recycle bin, Math removed for good.
  const Json listed = Courses(api, 0);
  const Json* physics = ByName(listed, "Physics");
  const Json* math = ByName(listed, "Math");
  ASSERT_TRUE(physics && math) << framework::json::Dump(listed);
  ASSERT_EQ(api.Post("/record/delete", Json{{"record_id", (*physics)["record_id"]}}).Code(), 0);
  ASSERT_EQ(api.Post("/record/delete", Json{{"record_id", (*math)["record_id"]}}).Code(), 0);
  ASSERT_EQ(api.Post("/record/remove-medias", Json{{"record_id", (*math)["record_id"]}}).Code(), 0);

  // Physics is in the bin and Math is gone, which leaves one course listed and one recycled. The
  // second round shows that a restart on an unchanged tree leaves the counts alone as well.
  for (int restart = 0; restart < 2; ++restart) {
    ASSERT_EQ(server_->Terminate().status, 0);
    started = server_->Start();
    ASSERT_TRUE(started) << started.error().Text();
    // Start replaces the child, so this output is the new run's. The counts are read after the
    // line has appeared, when the comparison with the folders is done.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return server_->Output().find("not in the catalogue") != std::string::npos; }, 30s))
        << server_->Output();
    // The leading comma and space keep a count such as 10 from matching.
    EXPECT_NE(server_->Output().find(", 0 not in the catalogue"), std::string::npos) << server_->Output();
    ApiClient again(kApiPort);
    Login(again);
    EXPECT_EQ(Courses(again, 0).size(), 1u);
    EXPECT_EQ(Courses(again, 1).size(), 1u);
  }
}

// Talks to the server over the broker, first as another application that asks and is answered,
// then as a device that reports itself and receives a command. The effects are checked in the
// answers, in the database and over HTTP.
TEST_P(Walk, OtherApplicationsAndOwnLineDevices) {
  ApiClient api(kApiPort);
  Login(api);
  const auto mqtt = testsupport::Mqtt();
  // Another application, answered on a base the server may write.
  fakes::MqttPeer other({mqtt.host, mqtt.port, mqtt.sso_user, mqtt.sso_password, ""});
  ASSERT_TRUE(other.Connect());
  // Subscribed before the request goes out, or the answer could pass before anyone listens.
  ASSERT_TRUE(other.Subscribe("/test/res/#"));
  // A six-digit number from 100000 to 899999. It is part of the topics and of the device id, which
  // keeps this run's messages apart from others on the shared broker.
  const std::string seq = std::to_string(100000 + std::random_device{}() % 800000);

  ASSERT_TRUE(other.Publish("/record/input/" + seq + "/GetRecordReq",
                            R"({"res":"/test/res/","teacher_sn":"T9","teacher_name":"Qian","course_name":"Chem",)"
                            R"("space_id":3,"space_location":"Room 3"})"));
  fakes::PeerMessage answer;
  // The answer's topic is the "res" of the request followed by its sequence number: 123456 is
  // answered on "/test/res/123456/".
  ASSERT_TRUE(other.WaitTopic("/test/res/" + seq + "/", 10s, &answer));
  auto body = framework::json::Parse(answer.body);
  ASSERT_TRUE(body) << answer.body;
  EXPECT_EQ((*body)["ret"], 0) << answer.body;
  const std::string record = (*body)["Record"].get<std::string>();
  auto rows = database_->Query("SELECT teacher_name, course_name FROM records WHERE sn = '" + record + "'");
  ASSERT_TRUE(rows) << rows.error().Text();
  EXPECT_EQ(*rows, std::vector<std::string>{"Qian|Chem"});

  // The next answer arrives on the same topic, so the first one has to be dropped or WaitTopic
  // would return it.
  other.Clear();
  ASSERT_TRUE(other.Publish("/record/input/" + seq + "/GetRecordIndexUrlReq", R"({"res":"/test/res/"})"));
  ASSERT_TRUE(other.WaitTopic("/test/res/" + seq + "/", 10s, &answer));
  body = framework::json::Parse(answer.body);
  ASSERT_TRUE(body) << answer.body;
  // This is project.frontend as ConfigText writes it; the two must be changed together.
  EXPECT_EQ((*body)["index_url"], "http://127.0.0.1/layout/device/recordList") << answer.body;

  // A device of the platform's own line reports itself, then takes signed
  // recorder control.
  const std::string dev_id = "E2E" + seq;
  // Gets the salt from the server's own configuration, since the signature check at the end needs
  // the same value on both sides.
  fakes::FakeDevice device(
      {mqtt.host, mqtt.port, mqtt.device_user, mqtt.device_password, dev_id, server_->Settings().sign_salt, 60});
  ASSERT_TRUE(device.Start());
  fakes::MqttPeer reporter({mqtt.host, mqtt.port, mqtt.device_user, mqtt.device_password, ""});
  ASSERT_TRUE(reporter.Connect());
  ASSERT_TRUE(reporter.Publish("/record/input/" + seq + "/RecordDeviceReport",
                               R"({"devId":")" + dev_id +
                                   R"(","ip":"10.9.9.9","name":"报告教室","location":"四楼","authState":1,)"
                                   R"("state":1,"id":1})"));
  std::int64_t id = 0;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        // The report is handled apart from its publishing, so the list is polled until exactly one
        // device has this address; its id is kept for the steps below.
        Answer list = api.Post("/devices/list", Json{{"ip", "10.9.9.9"}});
        auto ids = DeviceIds(list);
        if (ids.size() != 1) return false;
        id = ids.begin()->second;
        return true;
      },
      10s));
  auto type = database_->Query("SELECT type FROM devices WHERE id = " + std::to_string(id));
  ASSERT_TRUE(type) << type.error().Text();
  EXPECT_EQ(*type, std::vector<std::string>{"2"});

  Answer control = api.Post("/devices/batch-control", Json{{"ids", {id}}, {"action", "start"}});
  EXPECT_EQ(control.Code(), 0) << control.body;
  // Waits for a first command, which makes reading commands[0] valid.
  ASSERT_TRUE(device.WaitCommands(1, 10s));
  const auto commands = device.Commands();
  EXPECT_TRUE(commands[0].signature_ok) << commands[0].reason << ": " << commands[0].body;
}

// The steps build on each other: a course has to be catalogued before it can be shared, and the
// drive is bound before the share is asked for.
TEST_P(Walk, ShareToTheBoundDrive) {
  ApiClient api(kApiPort);
  Login(api);
  const fs::path folder = server_->FtpRoot() / "dev" / "rec2";
  WriteFile(folder / "b.mp4", "abcdefghij");
  WriteFile(folder / "info.json",
            R"({"courseInfo":{"course":"Share","teacher":"Wang","teacherSn":"T02","courseSn":"20240302090000"},)"
            R"("fileList":[{"channelName":"B","subFileList":[)"
            R"({"name":"b.mp4","size":10,"duration":20,"startTime":"2024-03-02 09:00:00"}]}]})");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Courses(api, 0).size() == 1; }, 30s));
  const std::string id = Courses(api, 0)[0]["record_id"].get<std::string>();

  Answer none = api.Post("/record/share-status", Json{{"record_id", id}});
  ASSERT_EQ(none.Code(), 0) << none.body;
  EXPECT_EQ(none.Data()["status"], 0) << "no job yet: " << none.body;

  drive_->AddAuthCode("auth-code-1", "http://127.0.0.1/cb");
  // Sends the same code and redirect address that the fake drive was just given. The name expected
  // below is set nowhere in this test; it comes from the drive's side.
  Answer bound = api.Post("/site/baidu-auth", Json{{"code", "auth-code-1"}, {"redirect_uri", "http://127.0.0.1/cb"}});
  ASSERT_EQ(bound.Code(), 0) << bound.body;
  EXPECT_EQ(bound.Data()["baidu_name"], "fake_user") << bound.body;

  Answer shared = api.Post("/record/share", Json{{"record_id", id}});
  ASSERT_EQ(shared.Code(), 0) << shared.body;
  Json status;
  // A zero code from the share call does not yet mean that the file has arrived, so the status is
  // polled for up to 60 s. The last answer stays in status for the failure message and for the
  // path check.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        status = api.Post("/record/share-status", Json{{"record_id", id}}).Data();
        return status.is_object() && status["status"] == 3;
      },
      60s))
      << framework::json::Dump(status);
  EXPECT_TRUE(status.contains("path") && !status["path"].get<std::string>().empty()) << framework::json::Dump(status);
  EXPECT_FALSE(drive_->Files().empty()) << "the file reached the drive";
}

// Each TEST_P above runs once per value. The string also becomes mysql.type in the configuration
// and picks the migrations folder, so it has to be one of these two names.
INSTANTIATE_TEST_SUITE_P(Sql, Walk, ::testing::Values("mysql", "postgres"));

// Under a service manager: READY=1 only once the web API answers, health and
// the metrics of an API call on the monitoring listener, one access line
// with the request id, and STOPPING=1 on SIGTERM.
TEST(ServiceManager, ReadinessMonitoringAndStop) {
  // Does without the Walk fixture, as it needs neither sign-on nor drive. The server is declared
  // last and so is destroyed first, before the notify socket and the database.
  PrivateDatabase database("mysql");
  ASSERT_TRUE(database.Create());
  testsupport::NotifySocket manager;
  ASSERT_TRUE(manager.Ok());
  ServerSettings s;
  s.database = database.Name();
  s.redis_db = kRedisDb;
  s.env = {manager.Env()};
  ServerProcess server(s);

  // Empty means that READY=1 did not come at all, false that it came while the port was still
  // closed.
  std::optional<bool> port_at_ready;
  // Start blocks until the port answers, so the message has to be read on a second thread. Read
  // afterwards, it would find the port open in any case and prove nothing about the order.
  std::thread listen([&] {
    auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end) {
      auto m = manager.Next(100ms);
      if (m && *m == "READY=1") {
        port_at_ready = testsupport::PortOpen(kApiPort);
        return;
      }
    }
  });
  auto st = server.Start(90s);
  // Comes before the ASSERT: leaving the test with a joinable thread would end the program. It
  // also makes port_at_ready ready to read without a lock.
  listen.join();
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(port_at_ready.has_value()) << "no READY=1\n" << server.Output();
  EXPECT_TRUE(*port_at_ready) << "READY=1 came before the web API answered";

  ApiClient api(kApiPort);
  // The one call to this route in the test; the metrics below expect a count of exactly 1, so
  // another one before them would break the checks.
  Answer info = api.Post("/basics/info", Json::object());
  ASSERT_EQ(info.status, 200) << info.body;
  const std::string request_id = info.Header("X-Request-Id");
  ASSERT_FALSE(request_id.empty());

  httplib::Client monitor("127.0.0.1", kDebugPort);
  auto health = monitor.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  std::string ready_body;
  // Readiness may follow later than health, so it is polled; ready_body keeps the last answer for
  // the failure message.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        auto ready = monitor.Get("/readyz");
        ready_body = ready ? ready->body : "no answer";
        return ready && ready->status == 200;
      },
      30s))
      << ready_body;
  auto metrics = monitor.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find(R"(stelvo_http_requests_total{method="POST",route="/basics/info",status="200"} 1)"),
            std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("stelvo_http_request_duration_seconds_count{route=\"/basics/info\"} 1"),
            std::string::npos);
  // Entries that end in a number are checked for that value too, the others just for being there,
  // as their values vary.
  for (const char* series :
       {"process_resident_memory_bytes", "process_threads", R"(stelvo_pool_open_connections{pool="sql"})",
        R"(stelvo_pool_max_connections{pool="redis"} 32)", R"(stelvo_pool_waiting_threads{pool="sql"} 0)",
        R"(stelvo_taskqueue_tasks{state="pending"})", "stelvo_mqtt_connected 1",
        "stelvo_http_admission_wait_seconds_count"}) {
    EXPECT_NE(metrics->body.find(series), std::string::npos) << series;
  }

  // The access line may be written after the client has its answer, hence the wait.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return server.Output().find("access POST /basics/info 200") != std::string::npos; }));
  const std::string out = server.Output();
  auto line_at = out.find("access POST /basics/info 200");
  ASSERT_NE(line_at, std::string::npos) << out;
  // Cuts out the one line, so the id has to stand in this entry and not elsewhere in the log.
  // Without a newline the length is larger than the rest, and substr stops at the end.
  std::string line = out.substr(line_at, out.find('\n', line_at) - line_at);
  EXPECT_NE(line.find("request_id=" + request_id), std::string::npos) << line;

  auto done = server.Terminate();
  EXPECT_EQ(done.status, 0) << done.err;
  std::optional<std::string> last;
  // Reads what has queued up since READY=1 until nothing comes for half a second, and keeps the
  // last message. If there was none, last stays empty and the comparison fails as well.
  for (auto m = manager.Next(2s); m; m = manager.Next(500ms)) last = m;
  EXPECT_EQ(last, "STOPPING=1");
}

}  // namespace
}  // namespace e2e
