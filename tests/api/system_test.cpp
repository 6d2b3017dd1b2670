// The host network routes: answers by the backend's flags, the reboot, one
// change at a time, and a host without a supported backend.
#include <future>

#include "fixture.h"

namespace {

using apitest::Answer;
using apitest::UpdateResult;
using apitest::WebApiTest;

// One card with a fixed address and one on DHCP, listed with eth1 first. The tests that only look
// at flags or locking send this same body.
constexpr const char* kTwoCards =
    R"({"ip":{"config":{"eth1":{"address":"10.0.0.9","netmask":"255.255.255.0","type":"static","gateway":""},)"
    R"("eth0":{"address":"","netmask":"","type":"dhcp","gateway":""}}},"reboot":false})";

class HostNetwork : public WebApiTest {
 protected:
  // The reboot command comes after the answer, so a test has to wait before it looks. All lines
  // recorded so far are returned, and the caller must skip those of earlier calls.
  std::vector<std::string> RebootsAfter(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    return runner_->Lines();
  }
};

TEST_P(HostNetwork, AnswersFollowTheFlags) {
  struct Case {
    UpdateResult result;
    long long code;
    std::string message;
    bool reboot;
  };
  const std::string kRebootSoon = "网络配置部分更新失败，服务器即将重启";
  // With Reboot set, only Written decides: true gives 0 whatever Restarted says, false gives
  // 20214. Without it both must be true; written but not restarted gives 20503, restarted but not
  // written 20214, and neither 20502. The command itself follows the Reboot flag alone, even when
  // the code is not 0.
  const Case cases[] = {
      {{.Written = true, .Restarted = true, .Reboot = true}, 0, "success", true},
      {{.Written = true, .Restarted = false, .Reboot = true}, 0, "success", true},
      {{.Written = false, .Restarted = false, .Reboot = true}, 20214, kRebootSoon, true},
      {{.Written = true, .Restarted = true, .Reboot = false}, 0, "success", false},
      {{.Written = true, .Restarted = false, .Reboot = false}, 20503, kRebootSoon, false},
      {{.Written = false, .Restarted = false, .Reboot = false}, 20502, "网络配置部分失败，网络重启失败", false},
      {{.Written = false, .Restarted = true, .Reboot = false}, 20214, kRebootSoon, false},
  };
  const std::string token = Session("9008");
  std::size_t audited = 0;
  for (const auto& c : cases) {
    network_->result = c.result;
    // Taken before the request, this count marks where the new lines begin. A reboot from an
    // earlier case is then not mistaken for one from this case.
    std::size_t before = runner_->Calls().size();
    Answer a = Post("/system/set-network", kTwoCards, token);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Code(), c.code) << a.body;
    EXPECT_EQ(a.Envelope()["message"], c.message);
    auto lines = RebootsAfter(std::chrono::milliseconds(150));
    std::vector<std::string> want;
    if (c.reboot) want.push_back("reboot now");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), want) << a.body;
    // Only changes answered with 0 are audited, so three of the seven cases leave a row.
    if (c.code == 0) ++audited;
  }
  auto rows = AuditRows();
  ASSERT_EQ(rows.size(), audited);
  for (const auto& r : rows) EXPECT_EQ(r.action, "设置网络");
}

TEST_P(HostNetwork, OneChangeAtATimeWhileReadsGoOn) {
  const std::string token = Session("9008");
  // Keeps the backend inside its change until Release, so that the overlap with the second request
  // is certain and not a matter of timing.
  network_->Hold();
  auto first = std::async(std::launch::async, [&] { return Post("/system/set-network", kTwoCards, token); });
  // The second request is sent only once the first is inside the backend; otherwise either of them
  // could be the one that waits.
  ASSERT_TRUE(network_->WaitStarted(1));
  auto second = std::async(std::launch::async, [&] { return Post("/system/set-network", kTwoCards, token); });
  // The overview is not held up by the change in progress.
  EXPECT_EQ(Post("/system/networks", "{}", token).Code(), 0);
  // Gives the second request time to reach the backend if nothing held it back. The count must
  // still be 1 afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(network_->Started(), 1u) << "the second change waits for the first";
  network_->Release();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_EQ(network_->Started(), 2u);
  // Both changes have run by now, and never more than one at the same moment.
  EXPECT_EQ(network_->MaxActive(), 1);
}

TEST_P(HostNetwork, OverviewIsTheBackendsRecord) {
  network_->overview.Reboot = false;
  network_->overview.Dns.State = {"10.0.0.1"};
  Answer a = Post("/system/networks", "{}", Session("9008"));
  ASSERT_EQ(a.Code(), 0) << a.body;
  // The expected value is the backend's own record turned into JSON, so the route must pass it on
  // without adding or dropping members.
  EXPECT_EQ(a.Envelope()["data"], apitest::Json(network_->overview));
}

TEST_P(HostNetwork, ConfigurationFollowsTheLastIPv4CardInNameOrder) {
  struct Case {
    std::string name, cards;
    std::string host;  // in the configuration afterwards
  };
  const Case cases[] = {
      {"dhcp card skipped", R"({"eth1":{"address":"10.0.0.9","type":"static"},"eth0":{"address":"","type":"dhcp"}})",
       "10.0.0.9"},
      {"name order, not request order",
       R"({"eth2":{"address":"10.0.0.20","type":"static"},"eth1":{"address":"10.0.0.11","type":"static"}})",
       "10.0.0.20"},
      {"not IPv4", R"({"eth0":{"address":"fe80::1","type":"static"},"eth1":{"address":"10.0.0.12/24"}})", "10.0.0.20"},
  };
  const std::string token = Session("9008");
  // All flags false makes every request answer 20502, which shows that the rewriting of the
  // configuration does not depend on the backend's success.
  network_->result = {.Written = false, .Restarted = false, .Reboot = false};
  for (const auto& c : cases) {
    Answer a = Post("/system/set-network", R"({"ip":{"config":)" + c.cards + "}}", token);
    // The keys are rewritten whatever the flags say.
    EXPECT_EQ(a.Code(), 20502) << c.name;
    std::string config = ReadHostConfig();
    // The address stands in two places, the host key and the address ending in /api2, and both
    // must change together.
    EXPECT_NE(config.find("host: \"" + c.host + "\"\n"), std::string::npos) << c.name << "\n" << config;
    EXPECT_NE(config.find("https://" + c.host + "/api2"), std::string::npos) << c.name << "\n" << config;
  }
}

// A host without a supported backend: the factory fails as the real one
// does there (the real one is never built here: on a supported host run as
// root it would rewrite the host's network).
class UnsupportedHost : public WebApiTest {
 protected:
  // Keeps the fixture's other options and replaces only the network factory, so the failure comes
  // from building the backend and nothing else.
  api::WebServerOptions Options() override {
    auto o = WebApiTest::Options();
    o.network = []() -> framework::errors::Result<std::shared_ptr<internal::network::IService>> {
      return framework::errors::Fail("unsupported operating system");
    };
    return o;
  }
};

TEST_P(UnsupportedHost, BothRoutesAnswerAnEmpty500AndNothingFollows) {
  const std::string token = Session("9008");
  // The session's remaining time is cut down first, so that an extension by the failed calls would
  // show. The check further down allows at most 100.
  ShortenSession(token);
  for (const char* path : {"/system/networks", "/system/set-network"}) {
    Answer a = Post(path, kTwoCards, token);
    EXPECT_EQ(a.status, 500) << path;
    EXPECT_EQ(a.body, "") << path;
  }
  // The body is read before the backend is built.
  EXPECT_EQ(Post("/system/set-network", "[", token).Code(), 4);
  EXPECT_TRUE(AuditRows().empty());
  EXPECT_LE(SessionTTL(token), 100);
  // A reboot would come after the answer, so the runner is checked only after a short wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(runner_->Lines().empty());
  EXPECT_EQ(Post("/system/networks", "{}", token).status, 500) << "the server goes on";
}

// Each fixture class needs its own instantiation, or its parameterised tests would not run.
INSTANTIATE_TEST_SUITE_P(MariaDB, HostNetwork, ::testing::Values("mysql"));
INSTANTIATE_TEST_SUITE_P(MariaDB, UnsupportedHost, ::testing::Values("mysql"));

}  // namespace
