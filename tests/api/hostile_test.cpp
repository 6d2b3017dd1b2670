// Requests a hostile caller sends: what each may cost in memory, disk,
// answers and audit rows, and what it may reach.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <set>

#include "api/address_rate.h"
#include "api/audit.h"
#include "api/upload_intake.h"
#include "fakes/recorddevice/fake_device.h"
#include "fixture.h"
#include "internal/model/course.h"
#include "support/log_capture.h"
#include "support/raw_client.h"
#include "tools/recorddevice/mapper.h"

namespace {

using apitest::Answer;
using apitest::Json;
using apitest::WebApiTest;
using internal::model::Course;

class Hostile : public WebApiTest {
 protected:
  void SetUp() override {
    temp_dir_ = std::filesystem::temp_directory_path() / daotest::UniqueName("stelvo_spool");
    WebApiTest::SetUp();
  }
  void TearDown() override {
    WebApiTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(temp_dir_, ec);
  }
  // The spool folder is the server's own, made at start from the setting.
  void Settings(const std::string& extra) {
    ASSERT_TRUE(
        config_.LoadText("project:\n  env: dev\n  uploadTempPath: " + daotest::Yq(temp_dir_.string()) + "\n" + extra));
  }
  api::WebServerOptions Options() override {
    Settings("");
    auto o = WebApiTest::Options();
    o.engine.limits.temp_dir.clear();  // the server makes its own from the setting
    return o;
  }
  std::uint64_t SpoolBytes() {
    std::uint64_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(temp_dir_, ec)) {
      // A file removed between the listing and its size counts nothing.
      const std::uintmax_t size = e.file_size(ec);
      if (!ec) n += size;
    }
    return n;
  }
  // The most the spool folder held while send ran.
  std::uint64_t PeakSpool(const std::function<void()>& send) {
    std::atomic<bool> done{false};
    std::uint64_t peak = 0;
    std::thread watch([&] {
      while (!done) {
        peak = std::max(peak, SpoolBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    send();
    done = true;
    watch.join();
    return peak;
  }
  Answer Form(const std::string& path, const std::string& token, const httplib::MultipartFormDataItems& items) {
    auto r = Client().Post(path, {{"Token", token}}, items);
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }
  std::string Message(const Answer& a) {
    Json e = a.Envelope();
    return e.is_object() && e.contains("message") ? e["message"].get<std::string>() : "";
  }
  // A course of one media file per name in `files`, each with `cover`
  // (none when empty) as its preview image.
  void AddCourse(const std::string& sn, const std::string& teacher, const std::vector<std::string>& files,
                 const std::string& cover = "") {
    Course c;
    c.SN = sn;
    c.Name = "课 " + sn;
    c.TeacherSN = teacher;
    c.StartedAt = std::chrono::system_clock::now();
    for (const auto& file : files) {
      internal::model::Media m;
      m.CourseSN = sn;
      m.Channel = "教师";
      m.Path = (SharedFtpRoot() / file).string();
      if (!cover.empty()) m.Cover = (SharedFtpRoot() / cover).string();
      m.StartedAt = c.StartedAt;
      c.Medias.push_back(m);
      std::ofstream(SharedFtpRoot() / file) << "0123456789";
    }
    if (!cover.empty()) std::ofstream(SharedFtpRoot() / cover) << "0123456789";
    ASSERT_TRUE(dao_->SaveCourse("", c));
  }
  void AddCourse(const std::string& sn, const std::string& teacher, const std::string& file) {
    AddCourse(sn, teacher, std::vector<std::string>{file});
  }

  std::filesystem::path temp_dir_;
};

TEST_P(Hostile, JsonBodiesCostNoMoreThanTheLimit) {
  Settings("  maxJsonSize: 2000000\n");
  const std::string kTooLarge = "请求内容过大，不能超过 2000000 字节";
  std::string million = "[";
  for (int i = 0; i < 600000; ++i) million += i ? ",{}" : "{}";
  million += "]";
  struct Case {
    std::string name, body, message;
  };
  const Case cases[] = {
      {"past the size", std::string(2100000, ' '), kTooLarge},
      {"a million values would be", million, "json: document with more than 100000 values"},
      {"the login's own record is fine", R"({"username":"u","password":"p","key":"k","code":"1"})", "验证码错误"},
  };
  for (const auto& c : cases) {
    Answer a = Post("/site/login", c.body);
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(Message(a), c.message) << c.name;
  }
  // The setting is read for each request.
  Settings("  maxJsonSize: 10\n");
  EXPECT_EQ(Message(Post("/site/login", R"({"username":"u"})")), "请求内容过大，不能超过 10 字节");
}

TEST_P(Hostile, FormsAreReadOnlyByTheUploadRoutesOneFileEach) {
  const std::string token = Session("9008");
  const std::string part(4u << 20, 'z');
  // A form on any other route is refused unread: nothing is spooled.
  std::uint64_t peak = PeakSpool([&] {
    Answer a = Form("/site/baidu-unbind", token, {{"file", part, "f.bin", ""}});
    EXPECT_EQ(a.Code(), 4) << a.body;
    EXPECT_EQ(Message(a), "此接口不接受表单数据");
  });
  EXPECT_EQ(peak, 0u);
  // The upload routes spool the one file part only.
  httplib::MultipartFormDataItems three;
  for (int i = 0; i < 3; ++i) three.push_back({"file", part, "f" + std::to_string(i) + ".png", ""});
  peak = PeakSpool([&] {
    Answer a = Form("/basics/upload", token, three);
    EXPECT_EQ(a.Code(), 4) << a.body;
    EXPECT_EQ(Message(a), "只能上传一个文件");
  });
  EXPECT_LE(peak, part.size());
  EXPECT_EQ(SpoolBytes(), 0u);
  // Text fields are bounded all together.
  Answer fields =
      Form("/devices/update-rom", token, {{"ids", std::string(70u << 10, '1'), "", ""}, {"file", "ROM", "r.bin", ""}});
  EXPECT_EQ(fields.Code(), 1);
  EXPECT_NE(Message(fields).find("values too large"), std::string::npos) << fields.body;
  EXPECT_TRUE(AuditRows().empty());
  EXPECT_EQ(std::filesystem::status(temp_dir_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Exactly the upload routes take a form: a small one sent to every route
  // the server registers is refused unread everywhere else.
  const std::set<std::string> kUploadRoutes = {"/basics/upload", "/devices/update-rom"};
  std::set<std::string> taken;
  for (const auto& r : server_->Routes().Routes()) {
    if (r.method != "POST") continue;
    if (Message(Form(r.path, token, {{"a", "v", "", ""}})) != "此接口不接受表单数据") taken.insert(r.path);
  }
  EXPECT_EQ(taken, kUploadRoutes);
}

TEST_P(Hostile, UploadsPastTheSetNumberAreAnsweredBusy) {
  Settings("  maxUploadsAtOnce: 1\n");
  const std::string token = Session("9008");
  // One upload that stalls half way holds the one place.
  const std::string boundary = "stall";
  const std::string head =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n\x89PNG\r\n\x1a\n";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "POST /basics/upload HTTP/1.1\r\nHost: x\r\nToken: " + token +
                              "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                              "\r\nContent-Length: 100000\r\n\r\n" + head;
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // It holds the place once its file part is being written.
  for (int i = 0; i < 500 && std::filesystem::is_empty(temp_dir_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(std::filesystem::is_empty(temp_dir_));
  const std::string png = "\x89PNG\r\n\x1a\n";
  Answer busy = Form("/basics/upload", token, {{"file", png, "b.png", ""}});
  EXPECT_EQ(busy.Code(), 1) << busy.body;
  EXPECT_EQ(Message(busy), "上传任务过多，请稍后再试");
  ::close(fd);
  // Once the stalled one is gone the place is free again.
  Answer ok;
  for (int i = 0; i < 250; ++i) {
    ok = Form("/basics/upload", token, {{"file", png, "c.png", ""}});
    if (ok.Code() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ok.Code(), 0) << ok.body;
}

TEST_P(Hostile, LogoMustBeAnImageAndUploadsAreNeverPages) {
  const std::string token = Session("9008");
  const std::string png = "\x89PNG\r\n\x1a\n....";
  struct Case {
    std::string name, content, file;
    long long code;
  };
  const Case cases[] = {
      {"a page", "<html><script>alert(1)</script></html>", "x.html", 4},
      {"a page named as an image", "<html></html>", "x.png", 4},
      {"an SVG", "<svg xmlns='http://www.w3.org/2000/svg'><script/></svg>", "x.svg", 4},
      {"an image with a page's name", png, "x.html", 4},
      {"an image under another image's name", png, "x.jpg", 4},
      {"a PNG", png, "x.PNG", 0},
      {"a JPEG", "\xff\xd8\xff\xe0....", "x.jpeg", 0},
      {"a GIF", "GIF89a....", "x.gif", 0},
      {"a WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "x.webp", 0},
  };
  for (const auto& c : cases) {
    Answer a = Form("/basics/upload", token, {{"file", c.content, c.file, "image/png"}});
    EXPECT_EQ(a.Code(), c.code) << c.name << ": " << a.body;
  }
  // Whatever is in the folder: never sniffed, only images inline.
  std::ofstream(upload_dir_ / "x.html") << "<script>alert(1)</script>";
  Answer page = Get("/upload/x.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.find("X-Content-Type-Options")->second, "nosniff");
  EXPECT_TRUE(page.headers.find("Content-Disposition")->second.starts_with("attachment"));
  Answer logo = Get("/upload/logo.png");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.headers.find("X-Content-Type-Options")->second, "nosniff");
  EXPECT_EQ(logo.headers.count("Content-Disposition"), 0u);
}

// Taking turns at the handler places: a client that makes up a new token
// for every request stays one caller, its address; a session's token names
// its caller once the login check has verified it.
TEST_P(Hostile, MadeUpTokensNameNoCallerVerifiedOnesDo) {
  framework::server::kit::Request req;
  req.remote_ip = "127.0.0.1";
  for (int i = 0; i < 20; ++i) {
    const std::string token = daotest::UniqueName("made-up");
    EXPECT_EQ(Post("/site/info", "{}", token).status, 401);
    req.headers = {{"Token", token}};
    EXPECT_EQ(api::CallerOf(req, server_->Verified()), "address 127.0.0.1");
  }
  EXPECT_EQ(server_->Verified().Size(), 0u);

  const std::string session = Session("9008");
  req.headers = {{"Token", session}};
  EXPECT_EQ(api::CallerOf(req, server_->Verified()), "address 127.0.0.1");
  ASSERT_EQ(Post("/site/info", "{}", session).Code(), 0);
  EXPECT_EQ(api::CallerOf(req, server_->Verified()), "token " + session);
  // Through the query value, as file links carry it, the same.
  ASSERT_EQ(Get("/ftp/a.mp4?token=" + session).status, 403);  // 9008 alone sees no recordings
  req.headers.clear();
  req.query = {{"token", session}};
  EXPECT_EQ(api::CallerOf(req, server_->Verified()), "token " + session);
}

// Anyone with the devices' FTP account can plant a file in the recordings'
// tree: whatever it is, a logged-in user's browser never runs it.
TEST_P(Hostile, FilesBelowBothFoldersAreNeverSniffedAndOnlyMediaOpenInline) {
  const std::string token = Session("9001");
  struct Case {
    std::string file;
    bool inline_shown;
  };
  const Case cases[] = {
      {"x.html", false}, {"x.HTM", false}, {"x.svg", false},    {"x.js", false}, {"x.xml", false},
      {"x.bin", false},  {"x", false},     {"x.mp4", true},     {"x.MP4", true}, {"x.mp3", true},
      {"x.jpg", true},   {"x.png", true},  {"info.json", true},
  };
  auto header = [](const Answer& a, const std::string& name) {
    auto it = a.headers.find(name);
    return it == a.headers.end() ? std::string("(none)") : it->second;
  };
  const std::filesystem::path folders[] = {SharedFtpRoot(), upload_dir_};
  for (const auto& folder : folders) {
    const std::string prefix = folder == upload_dir_ ? "/upload/" : "/ftp/";
    for (const auto& c : cases) {
      std::ofstream(folder / c.file) << "<html><script>alert(1)</script></html>";
      Answer a = Get(prefix + c.file, token);
      EXPECT_EQ(a.status, 200) << prefix << c.file;
      EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff") << prefix << c.file;
      EXPECT_EQ(header(a, "Content-Disposition"), c.inline_shown ? "(none)" : "attachment") << prefix << c.file;
    }
  }
  // Refusals and misses below the folders are not sniffed either.
  for (const auto& [target, status] : std::vector<std::pair<std::string, int>>{
           {"/ftp/x.html", 401}, {"/ftp/none.html", 404}, {"/upload/none.html", 404}}) {
    Answer a = Get(target, status == 401 ? "" : token);
    EXPECT_EQ(a.status, status) << target;
    EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff") << target;
  }
}

TEST_P(Hostile, AuditRowsAreValidAndBoundedAndTextsFitTheirColumns) {
  const std::string token = Session("9008,9006", "t1");
  ASSERT_TRUE(dao_->SaveBasic("一中", "/upload/l.png", "w"));
  // Not UTF-8: refused, nothing changed, nothing audited.
  Answer bad = Post("/basics/update", "{\"name\":\"S\xff\",\"logo\":\"l\",\"watermark\":\"w\"}", token);
  EXPECT_EQ(bad.Code(), 4) << bad.body;
  EXPECT_EQ(dao_->GetBasic()->Name, "一中");
  EXPECT_TRUE(AuditRows().empty());

  // A large valid body leaves a bounded row.
  const std::string pad(600000, 'x');
  Answer big = Post("/basics/update", R"({"name":"二中","logo":"l","watermark":"w","pad":")" + pad + R"("})", token);
  ASSERT_EQ(big.Code(), 0) << big.body;
  auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_LE(rows[0].payload.size(), api::kAuditPayloadMax);
  EXPECT_TRUE(rows[0].payload.starts_with(R"({"name":"二中")")) << rows[0].payload.substr(0, 40);
  EXPECT_TRUE(rows[0].payload.ends_with("字节）")) << rows[0].payload.substr(rows[0].payload.size() - 40);

  // Names longer than their columns are refused before anything is stored.
  Course c;
  c.SN = "m";
  c.TeacherSN = "t1";
  c.Name = "原名";
  c.StartedAt = std::chrono::system_clock::now();
  ASSERT_TRUE(dao_->SaveCourse("", c));
  const std::string long_name(256, 'n');
  Answer name = Post("/record/modify", R"({"record_id":"m","course_name":")" + long_name + R"("})", token);
  EXPECT_EQ(name.Code(), 4) << name.body;
  EXPECT_EQ(Message(name), "course_name 不能超过 255 个字符");
  EXPECT_EQ(dao_->RecordDetail("m")->Name, "原名");
  Answer huge =
      Post("/record/modify", R"({"record_id":"m","teacher_name":")" + std::string(8u << 20, 't') + R"("})", token);
  EXPECT_EQ(huge.Code(), 4) << huge.body;
  EXPECT_EQ(AuditRows().size(), 1u);
}

// A record that cannot be stored is named in the error line: route, user
// and what the call did.
TEST_P(Hostile, AnUnstoredAuditRecordIsNamedInTheLog) {
  const std::string token = Session("9008", "", 44, "周老师");
  ASSERT_TRUE(db_->Exec("DROP TABLE audit_logs"));
  testsupport::LogCapture logs;
  Answer a = Post("/basics/update", R"({"name":"三中","logo":"l","watermark":"w"})", token);
  EXPECT_EQ(a.Code(), 0) << a.body;
  EXPECT_EQ(logs.Count({"audit record of 更新基础设置 by user 44 (周老师) not stored", "学校名称：三中"}), 1)
      << logs.All();
}

TEST(AuditRecord, TextsAreMaskedValidAndBounded) {
  const std::vector<std::string> lines = {"课程 ID：m", std::string(5000, 'a')};
  const std::string response(20000, 'r');
  api::AuditCall call{.route = "更新录播信息",
                      .user_id = 7,
                      .username = "李老师",
                      .remote = "127.0.0.1:5",
                      .payload = "{\"password\":\"p\",\"name\":\"S\xff\"}",
                      .response = response,
                      .lines = &lines};
  auto entry = api::BuildAuditLog(call);
  EXPECT_EQ(entry.Action, "更新录播信息");
  EXPECT_EQ(entry.UserID, 7);
  EXPECT_EQ(entry.Payload, "{\"password\":\"******\",\"name\":\"S\xef\xbf\xbd\"}");
  EXPECT_LE(entry.Response.size(), api::kAuditResponseMax);
  EXPECT_TRUE(entry.Response.ends_with("…（已截断，共 20000 字节）")) << entry.Response.substr(16300);
  EXPECT_LE(entry.Description.size(), api::kAuditDescriptionMax);
  EXPECT_TRUE(entry.Description.starts_with("课程 ID：m，aaa"));
  // A cut never splits a character.
  for (std::size_t max : {100u, 101u, 102u, 103u}) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "课";
    std::string cut = api::BoundedText(text, max);
    EXPECT_LE(cut.size(), max);
    EXPECT_EQ(framework::json::ValidUtf8(cut), cut);
  }
}

// The spool folder is private to the server: made 0700, left-overs of a
// stopped server removed, and a folder that is a link or another user's is
// not used.
TEST(UploadFolder, IsTheServersOwn) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / daotest::UniqueName("stelvo_spoolcheck");
  fs::create_directories(base / "open");
  fs::permissions(base / "open", fs::perms::all);
  std::ofstream(base / "open" / "stelvo-upload-old") << "left";
  std::ofstream(base / "open" / "keep.txt") << "other";
  EXPECT_EQ(api::PrivateUploadFolder((base / "open").string()), base / "open");
  EXPECT_EQ(fs::status(base / "open").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(base / "open" / "stelvo-upload-old"));
  EXPECT_TRUE(fs::exists(base / "open" / "keep.txt"));

  EXPECT_EQ(api::PrivateUploadFolder((base / "new").string()), base / "new");
  EXPECT_EQ(fs::status(base / "new").permissions() & fs::perms::all, fs::perms::owner_all);

  fs::create_directory_symlink(base / "open", base / "link");
  const fs::path instead = api::PrivateUploadFolder((base / "link").string());
  EXPECT_NE(instead, base / "link");
  EXPECT_TRUE(instead.filename().string().starts_with("stelvo-uploads-")) << instead;
  EXPECT_EQ(fs::status(instead).permissions() & fs::perms::all, fs::perms::owner_all);
  std::error_code ec;
  fs::remove_all(instead, ec);
  fs::remove_all(base, ec);
}

TEST_P(Hostile, FtpFilesAndShareStatusFollowTheCourseRule) {
  AddCourse("mine", "t1", "mine.mp4");
  AddCourse("theirs", "t2", "theirs.mp4");
  // Two sub-files of one channel sharing one preview image.
  AddCourse("covered", "t2", {"part1.mp4", "part2.mp4"}, "cover.jpg");
  // Two live courses of two teachers on one file (a re-upload).
  AddCourse("twin1", "t2", "twin.mp4");
  AddCourse("twin2", "t3", "twin.mp4");
  const std::string teacher = Session("9006", "t1");
  const std::string owner = Session("9006", "t2");
  const std::string all = Session("9001");
  const std::string no_sn = Session("9006");
  struct Case {
    std::string name, token, path;
    int status;
  };
  const Case cases[] = {
      {"own course's file", teacher, "/ftp/mine.mp4", 200},
      {"another teacher's file", teacher, "/ftp/theirs.mp4", 403},
      {"a file of no course", teacher, "/ftp/a.mp4", 404},
      {"every course", all, "/ftp/theirs.mp4", 200},
      {"every course, any file", all, "/ftp/a.mp4", 200},
      {"no serial number", no_sn, "/ftp/mine.mp4", 403},
      {"another teacher's shared cover", teacher, "/ftp/cover.jpg", 403},
      {"no serial number, shared cover", no_sn, "/ftp/cover.jpg", 403},
      {"own shared cover", owner, "/ftp/cover.jpg", 200},
      {"a file of two other teachers' courses", teacher, "/ftp/twin.mp4", 403},
      {"no serial number, file of two courses", no_sn, "/ftp/twin.mp4", 403},
      {"a file of two courses, one own", owner, "/ftp/twin.mp4", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.path, c.token).status, c.status) << c.name;
  auto part = Client().Get("/ftp/mine.mp4", {{"Token", teacher}, {"Range", "bytes=2-4"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "234");

  EXPECT_EQ(Post("/record/share-status", R"({"record_id":"theirs"})", teacher).Code(), 7);
  EXPECT_EQ(Post("/record/share-status", R"({"record_id":"mine"})", teacher).Code(), 0);
}

TEST_P(Hostile, DeviceAddressesAreDottedIPv4Only) {
  fakes::FakeRecordDevice fake;
  ASSERT_TRUE(fake.Start());
  const std::string port = fake.Address().substr(fake.Address().find(':'));
  const std::string token = Session("9008");
  const std::string forms[] = {"localhost" + port,  "127.1" + port,      "2130706433" + port, "0x7f000001" + port,
                               "0177.0.0.1" + port, "127.0.0.01" + port, "[::1]" + port,      "::1",
                               "127.0.0.1:99999",   "127.0.0.1:0",       "127.0.0.1:",        "127.0.0.1 ",
                               " 127.0.0.1",        "127.0.0.1.5",       "256.0.0.1",         ""};
  for (const auto& ip : forms) {
    const std::string body = R"({"dev_id":"9","name":"n","username":"u","password":"p","ip":")" + ip + R"("})";
    Answer a = Post("/devices/add", body, token);
    EXPECT_EQ(a.Code(), 4) << ip << ": " << a.body;
    EXPECT_EQ(Message(a), "ip 应为 IPv4 地址（如 192.168.1.10，可带端口 1-65535）") << ip;
  }
  Answer modify = Post("/devices/modify", R"({"id":1,"ip":"127.1"})", token);
  EXPECT_EQ(modify.Code(), 4) << modify.body;
  Answer init = Post("/devices/init", R"({"id":1,"ip":"0x7f.1"})", token);
  EXPECT_EQ(init.Code(), 4) << init.body;
  EXPECT_EQ(fake.ConnectionsAccepted(), 0u) << "nothing was sent";
  EXPECT_EQ(Post("/devices/list", "{}", token).Envelope()["data"]["count"], 0);
  EXPECT_TRUE(AuditRows().empty());
}

TEST_P(Hostile, ListPagesAreCutToTheSetting) {
  Settings("  maxPageSize: 3\n");
  const std::string token = Session("9008,5003,9001");
  for (int i = 0; i < 5; ++i) {
    internal::model::Device d;
    d.IP = "10.0.0." + std::to_string(i + 1);
    d.DeviceID = std::to_string(i);
    ASSERT_TRUE(dao_->CreateDevice(d));
    internal::model::AuditLog l;
    l.Action = "a";
    ASSERT_TRUE(dao_->SaveLog(l));
    Course c;
    c.SN = "c" + std::to_string(i);
    c.StartedAt = std::chrono::system_clock::now();
    ASSERT_TRUE(dao_->SaveCourse("", c));
  }
  for (const std::string path : {"/devices/list", "/log/list", "/record/list"}) {
    Answer huge = Post(path, R"({"limit":1000000000})", token);
    ASSERT_EQ(huge.Code(), 0) << path << ": " << huge.body;
    EXPECT_EQ(huge.Envelope()["data"]["list"].size(), 3u) << path;
    EXPECT_EQ(huge.Envelope()["data"]["count"], 5) << path;
    Answer page = Post(path, R"({"limit":1000000000,"page":1})", token);
    EXPECT_EQ(page.Envelope()["data"]["list"].size(), 2u) << path;
    Answer two = Post(path, R"({"limit":2})", token);
    EXPECT_EQ(two.Envelope()["data"]["list"].size(), 2u) << path;
  }
}

TEST_P(Hostile, CaptchasPerAddressAreLimited) {
  Settings("  maxCaptchasPerMinute: 12\n");
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    Answer a = Post("/site/captcha-image");
    if (a.Code() == 0) {
      ++answered;
    } else {
      EXPECT_EQ(Message(a), "获取验证码过于频繁，请稍后再试");
    }
  }
  EXPECT_EQ(answered, 12);
}

// Behind the front proxy named in http.trustedProxies, the captcha rate
// counts each client the proxy names; anyone else naming clients is still
// counted as itself.
class BehindProxy : public Hostile {
 protected:
  api::WebServerOptions Options() override {
    auto o = Hostile::Options();
    // The proxies are read at start: the options are made again over them.
    Settings("  maxCaptchasPerMinute: 2\nhttp:\n  trustedProxies: [\"127.0.0.2\", \"10.0.0.0/8\"]\n");
    return cmd::settings::WebOptionsFrom(config_, std::move(o));
  }
  int Captcha(const char* from, const std::string& forwarded) {
    kittest::RawClient cli(port_, from);
    cli.Send("POST /site/captcha-image HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + forwarded +
             "\r\nContent-Length: 0\r\n\r\n");
    const auto answers = cli.Answers();
    return answers.size() == 1 ? static_cast<int>(Answer{200, answers[0].body, {}}.Code()) : -1;
  }
};

TEST_P(BehindProxy, TheCaptchaRateCountsTheForwardedClient) {
  // Two clients behind the proxy (and behind a second proxy of the range):
  // two captchas each.
  for (const std::string client : {"9.9.9.1", "9.9.9.2, 10.1.1.1"}) {
    EXPECT_EQ(Captcha("127.0.0.2", client), 0) << client;
    EXPECT_EQ(Captcha("127.0.0.2", client), 0) << client;
    EXPECT_NE(Captcha("127.0.0.2", client), 0) << client;
  }
  // A forged list from a peer that is no proxy: one address, whatever it names.
  EXPECT_EQ(Captcha("127.0.0.3", "9.9.9.3"), 0);
  EXPECT_EQ(Captcha("127.0.0.3", "9.9.9.4"), 0);
  EXPECT_NE(Captcha("127.0.0.3", "9.9.9.5"), 0);
}

INSTANTIATE_TEST_SUITE_P(MariaDB, BehindProxy, ::testing::Values("mysql"));

TEST(AddressRate, WindowsPerAddressAndABoundedTable) {
  auto clock = std::make_shared<framework::tools::ManualClock>(std::chrono::system_clock::now());
  api::AddressRate rate(std::chrono::minutes(1), clock, 3);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(rate.Allow("a", 2));
  EXPECT_FALSE(rate.Allow("a", 2));
  EXPECT_TRUE(rate.Allow("b", 2)) << "another address has its own window";
  EXPECT_TRUE(rate.Allow("c", 2));
  EXPECT_FALSE(rate.Allow("d", 2)) << "a full table takes no new address";
  clock->Advance(std::chrono::minutes(1));
  EXPECT_TRUE(rate.Allow("a", 2)) << "a new window";
  EXPECT_TRUE(rate.Allow("d", 2)) << "ended windows make room";
  EXPECT_LE(rate.Addresses(), 3u);
}

TEST_P(Hostile, SmallerFaults) {
  const std::string token = Session("9008,9001");
  // "_" and "%" in a filter match themselves only.
  int n = 0;
  for (const std::string name : {"a_b", "axb", "a%b", "a!b"}) {
    internal::model::Device d;
    d.IP = "10.1.0." + std::to_string(++n);
    d.Name = name;
    d.DeviceID = name;
    ASSERT_TRUE(dao_->CreateDevice(d));
  }
  for (const std::string name : {"a_b", "a%b", "a!b"}) {
    Answer a = Post("/devices/list", R"({"name":")" + name + R"("})", token);
    ASSERT_EQ(a.Code(), 0) << a.body;
    ASSERT_EQ(a.Envelope()["data"]["count"], 1) << name;
    EXPECT_EQ(a.Envelope()["data"]["list"][0]["name"], name);
  }
  // The last day there is lists every course.
  Course c;
  c.SN = "late";
  c.StartedAt = std::chrono::system_clock::now();
  ASSERT_TRUE(dao_->SaveCourse("", c));
  Answer end = Post("/record/list", R"({"time_end":"9999-12-31"})", token);
  ASSERT_EQ(end.Code(), 0) << end.body;
  EXPECT_EQ(end.Envelope()["data"]["count"], 1);
  // A file that is no media of the course is not found.
  Answer missing = Get("/record/download-media?record_id=late&file_path=/ftp/none.mp4", token);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "未找到");
  EXPECT_EQ(Get("/record/download-media?record_id=gone&file_path=/ftp/a.mp4", token).status, 404);
}

// What was tried from outside against the HTTP layer: each is answered
// from its head, costs no memory and leaves nothing in the error log.
TEST_P(Hostile, HttpLayerAttacksAreAnsweredFromTheirHeads) {
  testsupport::LogCapture errors;
  // A huge body on a path with a decoded newline: no route, 404, closed.
  {
    kittest::RawClient cli(port_);
    cli.Send("POST /%0a HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\n", std::chrono::milliseconds(100));
    cli.SendRepeatedWhileOpen(std::string(std::size_t{4} << 20, '\0'), 16, std::chrono::milliseconds(50));
    ASSERT_EQ(cli.Answers().size(), 1u) << cli.Received().substr(0, 300);
    EXPECT_EQ(cli.Answers()[0].status, 404);
    EXPECT_TRUE(cli.WaitClosed(std::chrono::seconds(10)));
  }
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      // A media type that only starts like a form's is no form: the login
      // reads it as its JSON record and refuses it as such.
      {"near-form media type", "Content-Type: multipart/form-dataX; boundary=a\r\n", "--a\r\n\r\n", 200},
      {"gzip body", "Content-Type: application/json\r\nContent-Encoding: gzip\r\n",
       std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10), 415},
      {"deflate body", "Content-Encoding: deflate\r\n", "x", 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kittest::RawClient cli(port_);
    cli.Send("POST /site/login HTTP/1.1\r\nHost: x\r\n" + c.head + "Content-Length: " + std::to_string(c.body.size()) +
             "\r\n\r\n" + c.body);
    ASSERT_EQ(cli.Answers().size(), 1u) << cli.Received();
    EXPECT_EQ(cli.Answers()[0].status, c.status) << cli.Received();
    if (c.status == 200) {
      EXPECT_GT((Answer{200, cli.Answers()[0].body, {}}.Code()), 0) << cli.Answers()[0].body;
    }
  }
  EXPECT_EQ(errors.Count("panic recovered"), 0) << errors.All();
}

// The filters, pages and media lookups are SQL of both engines.
INSTANTIATE_TEST_SUITE_P(Engines, Hostile, ::testing::Values("mysql", "postgres"));

}  // namespace
