// The simulated devices of a local run: one device per --listen address,
// each speaking the device protocol there, all gone on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <sstream>

#include "support/eventually.h"
#include "support/services.h"
#include "support/subprocess.h"

namespace {

using namespace std::chrono_literals;

std::string Program() {
  const auto text = testsupport::ReadFileText(testsupport::BinaryDir() + "/stelvo-dev-device-program");
  return text.substr(0, text.find('\n'));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DevDevice, ServesOneDevicePerAddressUntilStopped) {
  auto child = testsupport::Spawn({Program(), "--listen", "127.0.0.2:0", "--listen", "127.0.0.3:0"});
  ASSERT_TRUE(testsupport::Eventually([&] { return Lines(child.Out()).size() == 2; }, 10s)) << child.Err();
  const auto addresses = Lines(child.Out());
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
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(testsupport::Wait(child, 10s).status, 0);
}

TEST(DevDevice, RefusesWhatItCannotServe) {
  EXPECT_EQ(testsupport::RunProgram({Program(), "--colour", "red"}).status, 2);
  auto taken = testsupport::Spawn({Program(), "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(testsupport::Eventually([&] { return !taken.Out().empty(); }, 10s)) << taken.Err();
  const auto address = Lines(taken.Out()).front();
  auto second = testsupport::RunProgram({Program(), "--listen", address});
  EXPECT_EQ(second.status, 1) << second.err;
  ::kill(taken.pid, SIGTERM);
  EXPECT_EQ(testsupport::Wait(taken, 10s).status, 0);
}

}  // namespace
