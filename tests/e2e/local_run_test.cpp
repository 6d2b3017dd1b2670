// The local run as a newcomer meets it: scripts/run-local.sh --demo in a
// private mount namespace (its own /etc/morvale and stores), then the printed
// credentials, the two simulated devices and the two sample recordings
// through the API, and nothing left running once the script is stopped.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>

#include "e2e/api_client.h"
#include "e2e/server_process.h"
#include "support/private_broker.h"
#include "support/services.h"
#include "support/subprocess.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using framework::json::Json;
using namespace std::chrono_literals;

constexpr int kRedisDb = 13;

bool Listening(const std::string& host, int port) {
  httplib::Client cli(host, port);
  cli.set_connection_timeout(1s);
  return static_cast<bool>(cli.Get("/"));
}

TEST(LocalRun, DemoAnswersThePrintedAdministratorAndStopsWhatItStarted) {
  PrivateDatabase database("mysql");
  ASSERT_TRUE(database.Create());
  ASSERT_TRUE(FlushRedis(kRedisDb)) << "redis database " << kRedisDb;
  ServerSettings s;
  s.database = database.Name();
  s.redis_db = kRedisDb;
  s.project_env = "prod";      // the run opens the development routes from its environment
  s.keep_mysql_socket = true;  // the script checks the shared services before it builds
  s.command = fmt::format("env BUILD_DIR='{}' JOBS=2 '{}/scripts/run-local.sh' --demo", testsupport::BinaryDir(),
                          testsupport::SourceDir());
  ServerProcess run(s);
  auto started = run.Start(600s);
  ASSERT_TRUE(started) << started.error().Text();

  const std::regex printed(R"re(log in as "admin" with the password ([A-Za-z0-9]+) \(kept in (\S+)\))re");
  std::smatch m;
  std::string output;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        output = run.Output();
        return output.find("demo: ready") != std::string::npos;
      },
      60s))
      << run.Output();
  ASSERT_TRUE(std::regex_search(output, m, printed)) << output;
  const std::string password = m[1];
  EXPECT_EQ(m[2], "/etc/morvale/dev-admin-password");
  const fs::path kept = run.ConfigDir() / "dev-admin-password";
  EXPECT_EQ(testsupport::ReadFileText(kept), password);
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(output.find("development route /site/login-without-captcha is open"), std::string::npos);

  ApiClient api(kApiPort);
  Answer login;
  for (int attempt = 0; attempt < 3 && login.Code() != 0; ++attempt) {
    login = api.Post("/site/login-without-captcha", Json{{"username", "admin"}, {"password", password}});
  }
  ASSERT_EQ(login.Code(), 0) << login.body;
  api.SetToken(login.Data()["token"].get<std::string>());
  Answer info = api.Post("/site/info", Json::object());
  ASSERT_EQ(info.Code(), 0) << info.body;
  EXPECT_EQ(info.Data()["name"], "admin");
  EXPECT_EQ(info.Data()["privilege_list"], "5003,9001,9005,9006,9008");

  // Both devices in the list (the own-line one once it reported), each with
  // a state read from it (-1: unknown); batch control starts both.
  auto states = [&](Answer& list) {
    list = api.Post("/devices/list", Json::object());
    std::map<std::string, Json> by_ip;
    const Json data = list.Data();
    if (data.is_object() && data["list"].is_array()) {
      for (const auto& d : data["list"]) by_ip[d["ip"].get<std::string>()] = d;
    }
    return by_ip;
  };
  Answer devices;
  std::map<std::string, Json> listed;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        listed = states(devices);
        return listed.size() == 2 && listed.contains("127.0.0.2:18080") && listed.contains("127.0.0.3") &&
               listed["127.0.0.2:18080"]["status"] == 0 && listed["127.0.0.3"]["status"] == 0;
      },
      30s))
      << devices.body;
  Answer courses;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        courses = api.Post("/record/list", Json{{"del", 0}});
        const Json data = courses.Data();
        return data.is_object() && data["count"] == 2;
      },
      30s))
      << courses.body;
  if (listed.size() == 2) {
    Answer control =
        api.Post("/devices/batch-control",
                 Json{{"ids", {listed["127.0.0.2:18080"]["id"], listed["127.0.0.3"]["id"]}}, {"action", "start"}});
    EXPECT_EQ(control.Code(), 0) << control.body;
    // The HTTP device is polled every 5 s; the own-line one reports at once.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          listed = states(devices);
          return listed["127.0.0.2:18080"]["status"] == 1 && listed["127.0.0.3"]["status"] == 1;
        },
        30s))
        << devices.body;
  }

  auto done = run.Terminate(60s);
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_FALSE(testsupport::PortOpen(kApiPort));
  EXPECT_FALSE(Listening("127.0.0.2", 18080));
  auto left = testsupport::RunProgram({"/usr/bin/pgrep", "-f", testsupport::BinaryDir() + "/tests/fakes/stelvo-dev-"});
  EXPECT_NE(left.status, 0) << "still running: " << left.out;
}

}  // namespace
}  // namespace e2e
