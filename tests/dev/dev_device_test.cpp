// The simulated devices of a local run: one device per --listen address,
// each speaking the device protocol there, all gone on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <sstream>

#include "fakes/mqtt/peer.h"
#include "framework/tools/md5.h"
#include "framework/utils/json/json.h"
#include "support/eventually.h"
#include "support/services.h"
#include "support/subprocess.h"

namespace {

using namespace std::chrono_literals;

// The file in the build folder holds the program's path on its first line. Without a line break,
// find returns npos and substr gives the whole text.
std::string Program() {
  const auto text = testsupport::ReadFileText(testsupport::BinaryDir() + "/stelvo-dev-device-program");
  return text.substr(0, text.find('\n'));
}

// A started program that ends with the test, even one that failed early.
class Running {
 public:
  // Takes over the child: from here on this object ends it, either through Stop or in the
  // destructor.
  explicit Running(testsupport::Child child) : child_(std::move(child)) {}
  ~Running() {
    // Stop sets pid to -1 once the child has been waited for. The check matters, as kill with -1
    // would signal every process the user may signal, and an already reaped id may belong to
    // another process.
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGKILL);
      testsupport::Wait(child_, 10s);
    }
  }
  // A copy would hold the same pid, and both destructors would then kill and wait for one child.
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  const testsupport::Child& operator*() const { return child_; }
  // SIGTERM and its exit status.
  int Stop() {
    ::kill(child_.pid, SIGTERM);
    // The wait is limited to 10 seconds, and its status tells whether the program ended by itself
    // on the signal; the tests expect 0.
    const int status = testsupport::Wait(child_, 10s).status;
    child_.pid = -1;
    return status;
  }

 private:
  testsupport::Child child_;
};

// Splits at line breaks without keeping them; a last line that has no break yet is returned as
// well.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DevDevice, ServesOneDevicePerAddressUntilStopped) {
  Running child(testsupport::Spawn({Program(), "--listen", "127.0.0.2:0", "--listen", "127.0.0.3:0"}));
  // Port 0 lets the system choose a free port, so the real addresses are known only from the
  // output. Two lines mean that both devices have reported theirs.
  ASSERT_TRUE(testsupport::Eventually([&] { return Lines((*child).Out()).size() == 2; }, 10s)) << (*child).Err();
  const auto addresses = Lines((*child).Out());
  EXPECT_TRUE(addresses[0].starts_with("127.0.0.2:")) << addresses[0];
  EXPECT_TRUE(addresses[1].starts_with("127.0.0.3:")) << addresses[1];
  for (const auto& address : addresses) {
    const auto colon = address.rfind(':');
    httplib::Client cli(address.substr(0, colon), std::stoi(address.substr(colon + 1)));
    // The device's own login, with the factory account as MD5 texts.
    auto r = cli.Post("/sdk/LoginSystem",
                      R"({"userName":"21232f297a57a5a743894a0e4a801fc3","password":"21232f297a57a5a743894a0e4a801fc3",)"
                      R"("md5Flag":1})",
                      "application/json");
    ASSERT_TRUE(r) << address;
    EXPECT_EQ(r->status, 200) << address;
    EXPECT_NE(r->body.find("\"result\":1"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("\"token\""), std::string::npos) << r->body;
  }
  EXPECT_EQ(child.Stop(), 0);
}

TEST(DevDevice, RefusesWhatItCannotServe) {
  // Status 2 stands for a command line the program does not understand, status 1 below for an
  // address it cannot listen on.
  EXPECT_EQ(testsupport::RunProgram({Program(), "--colour", "red"}).status, 2);
  Running taken(testsupport::Spawn({Program(), "--listen", "127.0.0.1:0"}));
  // The first program must have printed its address before the second is started on it, both to
  // know the port and to be sure it is taken.
  ASSERT_TRUE(testsupport::Eventually([&] { return !(*taken).Out().empty(); }, 10s)) << (*taken).Err();
  const auto address = Lines((*taken).Out()).front();
  auto second = testsupport::RunProgram({Program(), "--listen", address});
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_EQ(taken.Stop(), 0);
}

}  // namespace

namespace {

// The own-line face: reports itself, acts on signed recorder control only,
// and reports the state a command leaves.
TEST(DevDevice, OwnLineDeviceReportsAndTakesSignedControlOnly) {
  const auto m = testsupport::Mqtt();
  // The broker is shared, so the process id in the device's name keeps its reports apart from
  // those of another run.
  const std::string salt = "demo-salt-13c", id = "DEVTEST-" + std::to_string(::getpid());
  fakes::MqttPeer server({m.host, m.port, m.user, m.password, ""});
  ASSERT_TRUE(server.Connect());
  // Subscribed before the program starts, so its first report cannot be missed. The + stands for
  // exactly one topic level, here the device's.
  ASSERT_TRUE(server.Subscribe("/record/input/+/RecordDeviceReport"));
  // The password and the salt go through the environment, not the arguments.
  Running child(testsupport::Spawn(
      {Program(), "--own-line", id, "--own-line-ip", "10.1.2.3", "--broker", m.host + ":" + std::to_string(m.port)},
      {"STELVO_DEVICE_MQTT_PASSWORD=" + m.device_password, "STELVO_SIGN_SALT=" + salt}));
  // Counts over all messages received so far, so a state seen once stays counted. Messages that
  // are no JSON, or come from another device, are passed over.
  auto reports = [&](int state) {
    int n = 0;
    for (const auto& msg : server.Messages()) {
      auto j = framework::json::Parse(msg.body);
      if (j && (*j)["devId"] == id && (*j)["ip"] == "10.1.2.3" && (*j)["id"] == 1 && (*j)["state"] == state) ++n;
    }
    return n;
  };
  ASSERT_TRUE(testsupport::Eventually([&] { return reports(0) >= 1; }, 10s)) << (*child).Err();

  const std::string topic = "/morvale/device/control/" + id + "/RecordCtrl";
  auto control = [&](int cmd, const std::string& token) {
    const auto ts =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // An empty token asks for a true signature: the MD5 of salt, seconds and topic joined without
    // separators. With ts 1700000000 the text starts with demo-salt-13c1700000000/morvale. Any
    // other token is sent as it stands.
    const std::string sign = token.empty() ? framework::tools::Md5(salt + std::to_string(ts) + topic) : token;
    framework::json::Json body{{"primative", "RecordCtrl"}, {"ts", ts}, {"ver", 3}, {"token", sign}, {"cmd", cmd}};
    // A failed assertion here leaves only the lambda, not the test; the waits that follow then
    // fail in turn.
    ASSERT_TRUE(server.Publish(topic, framework::json::Dump(body)));
  };
  control(2, "forged");
  EXPECT_TRUE(
      testsupport::Eventually([&] { return (*child).Err().find("command refused") != std::string::npos; }, 10s));
  // Looked at only after the refusal has been logged. Before that, zero reports could just mean
  // that the command had not arrived yet.
  EXPECT_EQ(reports(2), 0) << "an unsigned start is not taken";
  control(2, "");
  EXPECT_TRUE(testsupport::Eventually([&] { return reports(2) >= 1; }, 10s)) << (*child).Err();
  // Command numbers and state numbers differ: command 2 leaves state 2, but command 4 leaves state
  // 3.
  control(4, "");
  EXPECT_TRUE(testsupport::Eventually([&] { return reports(3) >= 1; }, 10s)) << (*child).Err();

  EXPECT_EQ(child.Stop(), 0);
}

}  // namespace
