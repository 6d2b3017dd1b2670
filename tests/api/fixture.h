#pragma once
// The web API over the real business layer and a private database (MariaDB)
// with Redis, served on an ephemeral loopback port; sessions are written to
// Redis as the login would; the host network is a scripted backend and
// programs a recording runner.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/web_server.h"
#include "cmd/settings/records.h"
#include "framework/middleware/verify_code/verify_code.h"
#include "framework/utils/json/json.h"
#include "internal/dao/fixture.h"
#include "internal/dao/redis_keys.h"
#include "internal/util/ftp_path.h"
#include "support/recording_runner.h"
#include "tools/db/engine.h"
#include "tools/db/redis_client.h"

namespace apitest {

using framework::json::Json;
using internal::network::UpdateResult;
using internal::network::protocal::NetworkConfig;

// A host network backend that answers a scripted result and records what
// it was asked; Hold() makes UpdateNetConfig wait until Release().
class ScriptedNetwork : public internal::network::IService {
 public:
  UpdateResult result;
  NetworkConfig overview;

  internal::network::protocal::IPConfig GetCardInfo(const std::string&) override { return {}; }
  internal::network::protocal::IntranetCardInfo GetDefaultIntranetCardInfo() override { return {}; }
  NetworkConfig GetNetOverview() override { return overview; }
  UpdateResult UpdateNetConfig(const NetworkConfig& request) override {
    std::unique_lock lk(mu_);
    ++active_;
    max_active_ = std::max(max_active_, active_);
    requests_.push_back(request);
    cv_.notify_all();
    cv_.wait(lk, [&] { return !held_; });
    --active_;
    return result;
  }
  void WaitBackground() override {}

  void Hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lk(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits until n changes have started.
  bool WaitStarted(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
  }
  std::size_t Started() {
    std::lock_guard lk(mu_);
    return requests_.size();
  }
  int MaxActive() {
    std::lock_guard lk(mu_);
    return max_active_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int active_ = 0;
  int max_active_ = 0;
  std::vector<NetworkConfig> requests_;
};

struct Answer {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  Json Envelope() const {
    auto j = framework::json::Parse(body);
    return j ? *j : Json();
  }
  long long Code() const {
    Json e = Envelope();
    return e.is_object() && e.contains("status") ? e["status"].get<long long>() : -1;
  }
};

// One audit row as stored.
struct AuditRow {
  std::int64_t user_id = 0;
  std::string username, ip, action, description, payload, response;
};

class WebApiTest : public daotest::SqlDaoTest {
 protected:
  void SetUp() override {
    SqlDaoTest::SetUp();
    if (HasFatalFailure()) return;
    static std::once_flag once;
    std::call_once(once, [] {
      framework::middleware::verify_code::Init(framework::middleware::verify_code::NewConf(std::chrono::seconds(60)));
    });
    upload_dir_ = std::filesystem::temp_directory_path() / daotest::UniqueName("stelvo_upload");
    std::filesystem::create_directories(upload_dir_);
    // Forms are spooled here, not in a folder the server would make.
    spool_dir_ = upload_dir_.string() + "-spool";
    std::filesystem::create_directories(spool_dir_);
    std::ofstream(upload_dir_ / "logo.png") << "PNG";
    // The FTP pair is process-wide and read once: every test of the binary
    // serves the same directory.
    std::filesystem::create_directories(SharedFtpRoot());
    std::ofstream(SharedFtpRoot() / "a.mp4") << "0123456789";

    network_ = std::make_shared<ScriptedNetwork>();
    runner_ = std::make_shared<testsupport::RecordingRunner>();
    host_config_ = upload_dir_.string() + "-config.yaml";
    std::ofstream(host_config_) << "project:\n  frontend: https://old/layout/device/recordList\n"
                                   "  backend: https://old/api2\nftp_server:\n  host: old\n";
    helper_ = MakeHelper(upload_dir_.string());
    WriteConfig("dev");
    StartServer();
  }

  void TearDown() override {
    StopServer();
    std::error_code ec;
    if (!upload_dir_.empty()) std::filesystem::remove_all(upload_dir_, ec);
    if (!host_config_.empty()) std::filesystem::remove(host_config_, ec);
    if (!spool_dir_.empty()) std::filesystem::remove_all(spool_dir_, ec);
    SqlDaoTest::TearDown();
  }

  // The business layer with the upload folder, which the server serves
  // too; the cloud drive on a closed loopback port, so nothing leaves the
  // host; detached work (status refresh, enqueues) run inline, so nothing
  // outlives the test's stores.
  std::shared_ptr<internal::helper::Helper> MakeHelper(const std::string& upload_path) const {
    tools::netdisk::Settings drive;
    drive.oauth_host = drive.api_host = drive.upload_host = "http://127.0.0.1:1";
    drive.timeout = std::chrono::seconds(1);
    internal::helper::HelperOptions o;
    o.spawn = [](std::function<void()> work) -> framework::errors::Status {
      work();
      return {};
    };
    o.upload_path = upload_path;
    o.records.config_file = host_config_;
    o.records.fallback_config_file = host_config_;
    o.records.ftp = internal::util::FTPPath(SharedFtpRoot().string(), "/ftp");
    return std::make_shared<internal::helper::Helper>(tools::netdisk::NetdiskClient("app", "secret", "sign", drive),
                                                      *dao_, std::move(o));
  }

  static std::filesystem::path SharedFtpRoot() {
    static const std::filesystem::path root = [] {
      auto p = std::filesystem::temp_directory_path() / daotest::UniqueName("stelvo_webftp");
      internal::util::SetFtpPath(internal::util::FTPPath(p.string(), "/ftp"));
      return p;
    }();
    return root;
  }

  void WriteConfig(const std::string& env) {
    ASSERT_TRUE(config_.LoadText("project:\n  env: " + env + "\napp:\n  version: 9.8.7\n"));
  }

  virtual api::WebServerOptions Options() {
    api::WebServerOptions o;
    o.network = [net = network_]() -> framework::errors::Result<std::shared_ptr<internal::network::IService>> {
      return net;
    };
    o.reboot_runner = runner_;
    o.reboot_delay = std::chrono::milliseconds(20);
    o.engine.keep_alive_timeout = std::chrono::seconds(1);
    o.engine.limits.temp_dir = spool_dir_;
    // The settings as the entry hands them, over the test's store.
    return cmd::settings::WebOptionsFrom(config_, std::move(o));
  }

  void StartServer() {
    server_ = std::make_unique<api::WebServer>(helper_, Options());
    ASSERT_TRUE(server_->Init());
    auto bound = server_->App().Bind("127.0.0.1", 0);
    ASSERT_TRUE(bound) << bound.error().Text();
    port_ = *bound;
    serve_ = std::thread([this] { (void)server_->App().Serve(); });
  }
  void StopServer() {
    if (!serve_.joinable()) return;
    server_->App().Stop();
    serve_.join();
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    return c;
  }

  // A POST with a JSON body; the token goes in the "Token" header.
  Answer Post(const std::string& path, const std::string& body = "{}", const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Token", token);
    auto r = Client().Post(path, h, body, "application/json");
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }
  Answer Get(const std::string& target, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Token", token);
    auto r = Client().Get(target, h);
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }

  // A stored session as the login leaves it; answers its token.
  std::string Session(const std::string& privileges, const std::string& sn = "", std::int64_t id = 7,
                      const std::string& name = "李老师") {
    internal::protocol::SiteLoginResponse s;
    s.Token = daotest::UniqueName("tok");
    s.Expire = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch() +
                                                                std::chrono::hours(2))
                   .count();
    s.User.ID = id;
    s.User.UserName = name;
    s.User.Privilege = privileges;
    s.User.UserSn = sn;
    s.User.BasicToken = "basic-" + s.Token;
    EXPECT_TRUE(dao_->SetUserToken(s));
    return s.Token;
  }
  void SetRawSession(const std::string& token, const std::string& text) {
    ASSERT_TRUE(dao_->Redis().Set(internal::dao::UserTokenKey(token), text, std::chrono::minutes(5)));
  }
  long long SessionTTL(const std::string& token) {
    auto r = dao_->Redis().Do({"TTL", internal::dao::UserTokenKey(token)});
    return r ? r->integer : -100;
  }
  void ShortenSession(const std::string& token) {
    ASSERT_TRUE(dao_->Redis().Expire(internal::dao::UserTokenKey(token), std::chrono::seconds(100)));
  }

  // The server's own configuration file that a network change rewrites.
  std::string ReadHostConfig() const {
    std::ifstream in(host_config_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<AuditRow> AuditRows() {
    std::vector<AuditRow> out;
    auto rows =
        db_->Query("SELECT user_id, username, ip, action, description, payload, response FROM audit_logs ORDER BY id");
    EXPECT_TRUE(rows) << rows.error().Text();
    if (!rows) return out;
    for (const auto& r : *rows) {
      out.push_back({r.Int("user_id"), r.Text("username"), r.Text("ip"), r.Text("action"), r.Text("description"),
                     r.Text("payload"), r.Text("response")});
    }
    return out;
  }

  framework::config::Store config_;
  std::filesystem::path upload_dir_;
  std::filesystem::path spool_dir_;
  std::filesystem::path host_config_;
  std::shared_ptr<ScriptedNetwork> network_;
  std::shared_ptr<testsupport::RecordingRunner> runner_;
  std::shared_ptr<internal::helper::Helper> helper_;
  std::unique_ptr<api::WebServer> server_;
  int port_ = 0;
  std::thread serve_;
};

}  // namespace apitest
