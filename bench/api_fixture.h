#pragma once
// The real server binary with MariaDB and Redis as the load benchmarks meet
// it: a private database, a Redis database of its own, a fake sign-on peer
// with one teacher, the server logged in to; then the same stores in this
// process, fake devices added through the API, courses and one session per
// client.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/settings/records.h"
#include "e2e/api_client.h"
#include "e2e/server_process.h"
#include "fakes/mqtt/sso.h"
#include "fakes/recorddevice/fake_device.h"
#include "framework/config/config.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper.h"
#include "internal/helper/session_user.h"
#include "internal/model/course.h"
#include "support/services.h"
#include "support/store_sections.h"
#include "tools/db/redis_client.h"
#include "tools/netdisk/client.h"
#include "tools/netdisk/settings.h"

namespace benchmix {

using framework::json::Json;

// A Redis database of its own: the end-to-end walk empties 13 when it starts.
inline constexpr int kRedisDb = 11;
inline constexpr int kDevices = 10;
inline constexpr int kCourses = 200;

class ApiFixture {
 public:
  // name: the benchmark's, for its error lines.
  explicit ApiFixture(std::string name) : name_(std::move(name)) {}

  [[noreturn]] void Die(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), what.c_str());
    std::_Exit(1);
  }

  // The stores, the sign-on peer and the server; the teacher logged in.
  void Start(e2e::ServerSettings settings = {}) {
    // The migrations are read from the source tree.
    ::setenv("STELVO_SOURCE_DIR", STELVO_SOURCE_TREE, 0);
    database = std::make_unique<e2e::PrivateDatabase>("mysql");
    if (auto st = database->Create(); !st) Die(st.error().Text());
    {
      const auto r = testsupport::Redis();
      framework::config::Store store;
      (void)store.LoadText(fmt::format("redis:\n  address: \"{}:{}\"\n  password: \"{}\"\n  db: {}\n", r.host, r.port,
                                       r.password, kRedisDb));
      auto redis = testsupport::OpenRedis(store);
      if (!redis || !(*redis)->Do({"FLUSHDB"})) Die("cannot empty the Redis database");
    }
    const auto mqtt = testsupport::Mqtt();
    sso = std::make_unique<fakes::FakeSso>(
        fakes::FakeSso::Options{mqtt.host, mqtt.port, mqtt.sso_user, mqtt.sso_password});
    if (!sso->Start()) Die("fake sign-on peer");
    password = e2e::RandomSecret(12);
    sso->AddUser({"teacher", password, 42, "李老师", "9005,9006,9008", 1});

    settings.database = database->Name();
    settings.redis_db = kRedisDb;
    server = std::make_unique<e2e::ServerProcess>(std::move(settings));
    if (auto st = server->Start(); !st) Die(st.error().Text());

    e2e::Answer login;
    for (int i = 0; i < 3 && login.Code() != 0; ++i) {
      login = api.Post("/site/login-without-captcha", Json{{"username", "teacher"}, {"password", password}});
    }
    if (login.Code() != 0) Die("log-in failed: " + login.body);
    api.SetToken(login.Data()["token"].get<std::string>());
  }

  // The same stores in this process, the devices, the courses and one
  // session per client.
  void Populate(int clients) {
    if (!framework::config::Default().LoadText(server->ConfigText())) Die("configuration");
    auto& store = framework::config::Default();
    internal::util::SetFtpPath(cmd::settings::FtpRoot(store));
    cmd::settings::HandLiveSettings(store);
    internal::dao::InitDao(*cmd::settings::Database(store), *cmd::settings::Redis(store),
                           cmd::settings::DaoOptionsFrom(store));
    dao = internal::dao::GetDao();
    auto keys = cmd::settings::NetdiskKeys(store);
    helper = internal::helper::NewHelper(tools::netdisk::NewNetdiskClient(keys.app_key, keys.secret_key, keys.sign_key,
                                                                          cmd::settings::NetdiskSettings(store)),
                                         *dao, cmd::settings::HelperOptionsFrom(store));

    for (int i = 0; i < kDevices; ++i) {
      fakes::FakeRecordDevice::Options o;
      o.device_id = 5000 + i;
      o.keep_log = false;
      devices.push_back(std::make_unique<fakes::FakeRecordDevice>(o));
      if (!devices.back()->Start()) Die("fake device");
      e2e::Answer added = api.Post("/devices/add", Json{{"dev_id", std::to_string(o.device_id)},
                                                        {"ip", devices.back()->Address()},
                                                        {"name", fmt::format("教室 {}", i)},
                                                        {"position", ""},
                                                        {"username", o.username},
                                                        {"password", o.password}});
      if (added.Code() != 0) Die("add device: " + added.body);
    }
    for (int i = 0; i < kCourses; ++i) courses.push_back(SaveCourse(i));
    // Sessions as the log-in leaves them, one per client.
    for (int i = 0; i < clients; ++i) {
      auto user = dao->GetUserByToken(api.Token());
      if (!user) Die("session");
      internal::protocol::SiteLoginResponse s;
      s.Token = fmt::format("load-{}-{}", i, e2e::RandomSecret(16));
      s.Expire = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch() +
                                                                  std::chrono::hours(2))
                     .count();
      s.User = *user;
      if (!dao->SetUserToken(s)) Die("store session");
      tokens.push_back(s.Token);
    }
  }

  // One course of the teacher, numbered i; answers its serial number.
  std::string SaveCourse(int i) {
    internal::model::Course c;
    c.SN = fmt::format("2024030108{:04d}", i);
    c.Name = fmt::format("课程 {}", i);
    c.TeacherSN = "T01";
    c.TeacherName = "李老师";
    c.StartedAt = std::chrono::system_clock::now();
    if (auto st = dao->SaveCourse(c.SN, c); !st) Die("save course: " + st.error().Text());
    return c.SN;
  }

  std::unique_ptr<e2e::PrivateDatabase> database;
  std::unique_ptr<fakes::FakeSso> sso;
  std::string password;
  std::unique_ptr<e2e::ServerProcess> server;
  e2e::ApiClient api{e2e::kApiPort};
  internal::dao::Dao* dao = nullptr;
  std::shared_ptr<internal::helper::Helper> helper;
  std::vector<std::unique_ptr<fakes::FakeRecordDevice>> devices;
  std::vector<std::string> courses;
  std::vector<std::string> tokens;

 private:
  std::string name_;
};

}  // namespace benchmix
