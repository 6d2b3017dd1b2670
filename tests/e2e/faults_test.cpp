// The server under failures of its stores, its broker and its devices, and
// the device roads that need port 80 of loopback addresses. The executable
// runs in a network namespace of its own (`unshare -rn -m`), so
// its Redis, MariaDB and Mosquitto are private instances on the usual ports
// that the tests stop and start at will; the shared services never notice.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "e2e/api_client.h"
#include "e2e/server_process.h"
#include "fakes/mqtt/peer.h"
#include "fakes/mqtt/sso.h"
#include "fakes/netdisk/fake_netdisk.h"
#include "fakes/recorddevice/fake_device.h"
#include "support/private_broker.h"
#include "support/private_stores.h"
#include "support/services.h"

namespace e2e {
namespace {

using framework::json::Json;
using namespace std::chrono_literals;

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::BringLoopbackUp());
    auto st = broker_.Start();
    ASSERT_TRUE(st) << st.error().Text();
    st = redis_.Start();
    ASSERT_TRUE(st) << st.error().Text();
    st = sql_.Start();
    ASSERT_TRUE(st) << st.error().Text();
    database_ = std::make_unique<PrivateDatabase>("mysql");
    st = database_->Create();
    ASSERT_TRUE(st) << st.error().Text();

    const auto mqtt = testsupport::Mqtt();
    sso_ = std::make_unique<fakes::FakeSso>(
        fakes::FakeSso::Options{mqtt.host, mqtt.port, mqtt.sso_user, mqtt.sso_password});
    ASSERT_TRUE(sso_->Start());
    password_ = RandomSecret(12);
    sso_->AddUser({"teacher", password_, 42, "李老师", "9005,9006,9008", 1});

    ServerSettings s;
    s.database = database_->Name();
    s.redis_db = 0;
    server_ = std::make_unique<ServerProcess>(s);
    st = server_->Start();
    ASSERT_TRUE(st) << st.error().Text();
    Answer a = api_.Post("/site/login-without-captcha", Json{{"username", "teacher"}, {"password", password_}});
    ASSERT_EQ(a.Code(), 0) << a.body;
    api_.SetToken(a.Data()["token"].get<std::string>());
  }

  void TearDown() override {
    if (server_ && HasFailure()) std::cerr << "server output:\n" << server_->Output() << "\n";
    server_.reset();
    sso_.reset();
    database_.reset();
  }

  // The process is still the one started: no exit on the way.
  void ExpectStillRunning() {
    EXPECT_TRUE(testsupport::PortOpen(kApiPort));
    auto done = server_->Terminate();
    EXPECT_EQ(done.status, 0) << done.out << done.err;
  }

  testsupport::PrivateBroker broker_{testsupport::Mqtt().port};
  testsupport::PrivateRedis redis_{testsupport::Redis().port};
  testsupport::PrivateMariaDb sql_{testsupport::MySql().port};
  std::unique_ptr<PrivateDatabase> database_;
  std::unique_ptr<fakes::FakeSso> sso_;
  std::unique_ptr<ServerProcess> server_;
  std::string password_;
  ApiClient api_{kApiPort};
};

// The monitoring listener's readiness answer: status and the entry of one
// dependency.
std::pair<int, Json> Readiness(const std::string& name) {
  httplib::Client cli("127.0.0.1", kDebugPort);
  auto r = cli.Get("/readyz");
  if (!r) return {0, Json()};
  Json body = Json::parse(r->body, nullptr, false);
  if (body.is_object() && body["checks"].is_array()) {
    for (const auto& c : body["checks"]) {
      if (c["name"] == name) return {r->status, c};
    }
  }
  return {r->status, Json()};
}

TEST_F(Faults, RedisRestartKeepsSessionsAndTheProcess) {
  ASSERT_EQ(api_.Post("/devices/list", Json::object()).Code(), 0);
  std::pair<int, Json> ready;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return (ready = Readiness("redis")).first == 200; }, 30s))
      << ready.first << " " << ready.second.dump();
  redis_.Stop();
  ready = Readiness("redis");
  EXPECT_EQ(ready.first, 503);
  EXPECT_EQ(ready.second["ok"], false) << ready.second.dump();
  EXPECT_FALSE(ready.second.value("error", "").empty()) << ready.second.dump();
  EXPECT_EQ(Readiness("sql").second["ok"], true) << "only the store that is down is named";
  Answer down = api_.Post("/devices/list", Json::object());
  EXPECT_EQ(down.status, 500) << down.body;
  EXPECT_FALSE(down.body.empty()) << "the login check's failure is told";
  EXPECT_EQ(down.body.find("未授权"), std::string::npos) << "a store failure is no missing session: " << down.body;
  ASSERT_TRUE(redis_.Start());
  Answer back;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        back = api_.Post("/devices/list", Json::object());
        return back.Code() == 0;
      },
      30s))
      << back.status << " " << back.body;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return (ready = Readiness("redis")).first == 200; }, 30s))
      << ready.first << " " << ready.second.dump();
  ExpectStillRunning();
}

TEST_F(Faults, SqlRestartFailsRequestsThenRecovers) {
  ASSERT_EQ(api_.Post("/devices/list", Json::object()).Code(), 0);
  sql_.Stop();
  Answer down = api_.Post("/devices/list", Json::object());
  EXPECT_EQ(down.Code(), 1) << down.status << " " << down.body;
  ASSERT_TRUE(sql_.Start());
  Answer back;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        back = api_.Post("/devices/list", Json::object());
        return back.Code() == 0;
      },
      60s))
      << back.status << " " << back.body;
  ExpectStillRunning();
}

// A stalled database (its server stopped: connections stay open and nothing
// answers) holds the requests that read it, and the background reading of
// the device list too, but never the monitoring listener: /healthz answers
// at once and /metrics from what was read last, however many scrapes come.
TEST_F(Faults, StalledDatabaseLeavesHealthAndMetricsAnswering) {
  // One connection kept for the probes: what is timed is the answer, not
  // the listen queue (a burst of new connections on a loaded machine may
  // wait for the kernel's one-second SYN retry).
  httplib::Client monitor("127.0.0.1", kDebugPort);
  monitor.set_keep_alive(true);
  auto before = monitor.Get("/metrics");
  ASSERT_TRUE(before);
  sql_.Pause();
  // Requests stuck on the database meanwhile.
  std::vector<std::thread> stuck;
  for (int i = 0; i < 4; ++i) {
    stuck.emplace_back([token = api_.Token()] {
      ApiClient api(kApiPort);
      api.SetToken(token);
      (void)api.Post("/devices/list", Json::object());
    });
  }
  // Past one period of the background reading, which now waits as well.
  std::this_thread::sleep_for(12s);
  using Clock = std::chrono::steady_clock;
  // A held answer waits out the stalled database (past the clients' five
  // seconds); a loaded machine alone never comes near this.
  constexpr auto kPrompt = 2s;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Scrapes at once, beside the health probe.
    std::vector<std::thread> scrapes;
    std::vector<std::string> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      scrapes.emplace_back([&, i] {
        httplib::Client cli("127.0.0.1", kDebugPort);
        cli.set_read_timeout(5s);
        const auto start = Clock::now();
        auto r = cli.Get("/metrics");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (!r || r->status != 200 || r->body.find("stelvo_taskqueue_tasks") == std::string::npos ||
            ms > std::chrono::duration_cast<std::chrono::milliseconds>(kPrompt).count())
          seen[i] = fmt::format("status {} after {} ms", r ? r->status : 0, ms);
      });
    }
    const auto start = Clock::now();
    auto health = monitor.Get("/healthz");
    const auto took = Clock::now() - start;
    // Joined before anything is checked: a check that left the test here
    // would end the program over threads still running.
    for (auto& t : scrapes) t.join();
    EXPECT_TRUE(health && health->status == 200) << (health ? health->status : 0);
    EXPECT_LT(took, kPrompt) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    for (const auto& s : seen) EXPECT_EQ(s, "") << "a scrape late, failed or without the last readings";
  }
  sql_.Resume();
  for (auto& t : stuck) t.join();
  ExpectStillRunning();
}

TEST_F(Faults, BrokerRestartBringsBackTheHelloAndSubscriptions) {
  const auto mqtt = testsupport::Mqtt();
  // Waits for the server's "online" hello on the state topic; `retained`:
  // only as the broker keeps it for new subscribers.
  auto hello = [&](fakes::MqttPeer& peer, bool retained) {
    EXPECT_TRUE(peer.Connect());
    EXPECT_TRUE(peer.Subscribe("/app/morvale/state/#"));
    EXPECT_TRUE(peer.Subscribe("/test/res/#"));
    return peer.WaitFor(
        [&](const std::vector<fakes::PeerMessage>& ms) {
          return std::ranges::any_of(ms, [&](const auto& m) {
            return (m.retained || !retained) && m.body.find("online") != std::string::npos;
          });
        },
        30s);
  };
  {
    fakes::MqttPeer before({mqtt.host, mqtt.port, mqtt.sso_user, mqtt.sso_password, ""});
    ASSERT_TRUE(hello(before, true)) << "the retained hello is there after the start";
  }
  broker_.Stop();
  ASSERT_TRUE(broker_.Start());
  // The restarted broker keeps nothing: the hello comes from the server again.
  fakes::MqttPeer after({mqtt.host, mqtt.port, mqtt.sso_user, mqtt.sso_password, ""});
  ASSERT_TRUE(hello(after, false)) << broker_.LogText();
  fakes::MqttPeer late({mqtt.host, mqtt.port, mqtt.sso_user, mqtt.sso_password, ""});
  EXPECT_TRUE(hello(late, true)) << "retained again";
  ASSERT_TRUE(after.Publish("/record/input/701/GetRecordIndexUrlReq", R"({"res":"/test/res/"})"));
  EXPECT_TRUE(after.WaitTopic("/test/res/701/", 10s)) << "the server subscribed again";
  ExpectStillRunning();
}

TEST_F(Faults, StalledDeviceDoesNotHoldTheBatch) {
  fakes::FakeRecordDevice::Options oa, ob;
  oa.device_id = 1;
  ob.device_id = 2;
  fakes::FakeRecordDevice a(oa), b(ob);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  std::map<std::string, std::int64_t> ids;
  for (auto* d : {&a, &b}) {
    Answer added = api_.Post("/devices/add", Json{{"dev_id", d->Address()},
                                                  {"ip", d->Address()},
                                                  {"name", d->Address()},
                                                  {"position", ""},
                                                  {"username", "admin"},
                                                  {"password", "admin"}});
    ASSERT_EQ(added.Code(), 0) << added.body;
  }
  const Json listed = api_.Post("/devices/list", Json::object()).Data();
  for (const auto& d : listed["list"]) ids[d["ip"].get<std::string>()] = d["id"].get<std::int64_t>();
  ASSERT_EQ(ids.size(), 2u) << framework::json::Dump(listed);

  fakes::DeviceScript stall;
  stall.delay = 60s;
  b.Script("/sdk/StartRecord", stall);
  const Json status_before = a.State("recordStatus");
  const auto started = std::chrono::steady_clock::now();
  Answer control =
      api_.Post("/devices/batch-control", Json{{"ids", {ids[a.Address()], ids[b.Address()]}}, {"action", "start"}});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(control.status, 0) << "an answer came";
  EXPECT_LT(took, 15s) << "the device client's time limit ends the wait; answer: " << control.body;
  EXPECT_NE(a.State("recordStatus"), status_before) << "the other device was started: " << control.body;
  b.Stop();
  ExpectStillRunning();
}

TEST_F(Faults, DiscoveryStoresTheDevicesOfTheRange) {
  std::vector<std::unique_ptr<fakes::FakeRecordDevice>> fakes_on_80;
  for (const char* host : {"127.0.0.2", "127.0.0.3"}) {
    fakes::FakeRecordDevice::Options o;
    o.host = host;
    o.port = 80;
    o.device_id = host[8] == '2' ? 2 : 3;
    fakes_on_80.push_back(std::make_unique<fakes::FakeRecordDevice>(o));
    ASSERT_TRUE(fakes_on_80.back()->Start());
  }
  Answer found = api_.Post("/devices/finder", Json{{"cidr", "127.0.0.0/29"}});
  ASSERT_EQ(found.Code(), 0) << found.body;
  std::set<std::string> stored;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        stored.clear();
        Answer list = api_.Post("/devices/list", Json::object());
        const Json data = list.Data();
        if (!data.is_object() || !data["list"].is_array()) return false;
        for (const auto& d : data["list"]) stored.insert(d["ip"].get<std::string>());
        return stored.size() >= 2;
      },
      60s));
  EXPECT_TRUE(stored.contains("127.0.0.2") || stored.contains("127.0.0.2:80")) << found.body;
  EXPECT_TRUE(stored.contains("127.0.0.3") || stored.contains("127.0.0.3:80")) << found.body;
  ExpectStillRunning();
}

TEST_F(Faults, UploadKilledMidwayRunsAgainAfterItsLease) {
  // A server of its own with the fake drive, restarted on the same files.
  server_.reset();
  fakes::netdisk::FakeNetdisk::Options drive_options;
  ServerSettings s;
  drive_options.app_key = s.app_key;
  drive_options.secret_key = s.secret_key;
  fakes::netdisk::FakeNetdisk drive(drive_options);
  ASSERT_TRUE(drive.Start());
  s.database = database_->Name();
  s.redis_db = 0;
  s.netdisk_host = drive.BaseUrl();
  s.netdisk_ca_file = drive.CaFile();
  server_ = std::make_unique<ServerProcess>(s);
  const auto folder = server_->FtpRoot() / "dev" / "rec";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(server_->Start());
  Answer a = api_.Post("/site/login-without-captcha", Json{{"username", "teacher"}, {"password", password_}});
  ASSERT_EQ(a.Code(), 0) << a.body;
  api_.SetToken(a.Data()["token"].get<std::string>());

  std::ofstream(folder / "c.mp4") << std::string(4096, 'x');
  std::ofstream(folder / "info.json")
      << R"({"courseInfo":{"course":"Kill","teacher":"Wang","teacherSn":"T02","courseSn":"20240302100000"},)"
         R"("fileList":[{"channelName":"B","subFileList":[)"
         R"({"name":"c.mp4","size":4096,"duration":20,"startTime":"2024-03-02 10:00:00"}]}]})";
  std::string id;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const Json data = api_.Post("/record/list", Json{{"del", 0}}).Data();
        if (!data.is_object() || !data["list"].is_array() || data["list"].empty()) return false;
        id = data["list"][0]["record_id"].get<std::string>();
        return true;
      },
      30s));
  drive.AddAuthCode("code-k", "http://127.0.0.1/cb");
  ASSERT_EQ(api_.Post("/site/baidu-auth", Json{{"code", "code-k"}, {"redirect_uri", "http://127.0.0.1/cb"}}).Code(), 0);

  // The part upload hangs; the server dies while it waits.
  drive.SetDelay("upload", 60s);
  ASSERT_EQ(api_.Post("/record/share", Json{{"record_id", id}}).Code(), 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !drive.Requests("precreate").empty(); }, 30s));
  const auto killed_at = std::chrono::steady_clock::now();
  server_->Kill();
  drive.SetDelay("upload", 0ms);
  ASSERT_TRUE(server_->Start());

  Json status;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        status = api_.Post("/record/share-status", Json{{"record_id", id}}).Data();
        return status.is_object() && status["status"] == 3;
      },
      150s))
      << framework::json::Dump(status);
  EXPECT_GT(std::chrono::steady_clock::now() - killed_at, 50s) << "not before the lease ran out";
  EXPECT_FALSE(drive.Files().empty());
  ExpectStillRunning();
}

// Initialisation moves a device to the address it is given, on the device
// port 80: only a fake on port 80 of a namespace's loopback can follow.
TEST_F(Faults, InitialisedDeviceTakesItsNewSettings) {
  fakes::FakeRecordDevice::Options o;
  o.host = "127.0.0.4";
  o.port = 80;
  o.device_id = 4;
  o.password = RandomSecret(10);
  fakes::FakeRecordDevice device(o);
  ASSERT_TRUE(device.Start());
  Answer added = api_.Post("/devices/add", Json{{"dev_id", "4"},
                                                {"ip", "127.0.0.4"},
                                                {"name", "四号教室"},
                                                {"position", ""},
                                                {"username", o.username},
                                                {"password", o.password}});
  ASSERT_EQ(added.Code(), 0) << added.body;
  const Json listed = api_.Post("/devices/list", Json::object()).Data();
  ASSERT_EQ(listed["count"], 1) << framework::json::Dump(listed);
  const std::int64_t id = listed["list"][0]["id"].get<std::int64_t>();

  Answer init = api_.Post("/devices/init", Json{{"id", id},
                                                {"dhcp", 0},
                                                {"ip", "127.0.0.4"},
                                                {"mask", "255.0.0.0"},
                                                {"gateway", "127.0.0.1"},
                                                {"teacher_ip", ""},
                                                {"student_ip", ""}});
  ASSERT_EQ(init.Code(), 0) << init.body;
  const Json network = device.State("network");
  EXPECT_EQ(network["ipv4"]["mask"], "255.0.0.0") << framework::json::Dump(network);
  EXPECT_EQ(network["ipv4"]["gateway"], "127.0.0.1") << framework::json::Dump(network);
  auto rows = database_->Query("SELECT action FROM audit_logs WHERE action = '初始化设备'");
  ASSERT_TRUE(rows) << rows.error().Text();
  EXPECT_EQ(rows->size(), 1u);
  ExpectStillRunning();
}

// A configuration as the package writes it (the installer's secrets empty)
// is refused before any store is tried: one line naming each empty key,
// status 1. The "mqtt" keys count when their environment override is set;
// the "mysql" and "redis" sections take none, so theirs never do.
TEST(StartUp, RefusesWhileARequiredSecretIsEmpty) {
  struct Case {
    std::string env;  // words for env(1): the shell would drop names with dots
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"", {"mysql.password", "redis.password", "mqtt.password", "mqtt.signSalt"}},
      {"MQTT.PASSWORD=pw MQTT.SIGNSALT=salt MYSQL.PASSWORD=pw REDIS.PASSWORD=pw", {"mysql.password", "redis.password"}},
  };
  const std::regex line(R"(required setting (\S+) is empty: set it in /etc/morvale/config\.yaml)");
  for (const Case& c : cases) {
    ServerSettings s;
    s.without_secrets = true;
    s.command = "env " + c.env + " '" + ServerBinary() + "'";
    ServerProcess server(s);
    auto done = server.RunToEnd();
    const std::string output = done.out + done.err;
    EXPECT_EQ(done.status, 1) << output;
    std::vector<std::string> named;
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) named.push_back((*it)[1]);
    EXPECT_EQ(named, c.named) << output;
    EXPECT_EQ(output.find("redis"), output.find("redis.password")) << "no store was tried: " << output;
  }
}

}  // namespace
}  // namespace e2e
