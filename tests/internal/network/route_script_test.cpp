/*
 * Checks how the backends keep routes in the if-up.d script and in the kernel table, using a fake
 * root and a scripted command runner. The first tests take single steps: parsing, forming a
 * command, judging its outcome. The next ones follow whole updates, where the kernel is changed by
 * commands and the script is rewritten from what succeeded. The last ones build a service and
 * check that the script runs under the host-wide lock, and that a failing or hung script fails the
 * construction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "internal/network/netplan/service.h"
#include "internal/network/networking/service.h"
#include "internal/network/script_backend.h"
#include "internal/network/service.h"

namespace {

using namespace internal::network;
namespace fs = std::filesystem;
using networktest::RouteTable;
using protocal::RouteConfig;
using Level = toolstest::LogCapture;

// The backend is made with its constructor, not with New, so nothing has run yet and each test
// sees only the commands of the method it calls.
class RouteScript : public networktest::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The cards must exist in the fake root, because a route that names a card the host lacks is
    // refused.
    AddCard("eth0", "52:54:00:aa:bb:cc", "up");
    AddCard("eth1", "52:54:00:aa:bb:cd", "up");
    backend_ = std::make_shared<netplan::Service>(MakeHost());
  }
  void Script(const std::string& text) { Write("/etc/network/if-up.d/morvale-route", text); }
  std::string Script() const { return Read("/etc/network/if-up.d/morvale-route"); }
  std::shared_ptr<netplan::Service> backend_;
};

TEST_F(RouteScript, ParsesScriptLines) {
  auto parsed = ParseRouteLines(
      "route add -net 10.1.0.0 netmask 255.255.0.0 gw 192.168.1.254 || :\n"
      "route add -net 10.2.0.0 netmask 255.255.0.0 eth1 || :\n"
      "route add -host 10.3.0.9 dev ETH0 || :\n"
      "route add default gw 192.168.1.1 || :\n"
      "route add -host 10.4.0.1 gw\n"
      "route add -net\n"
      "route add default gw 192.168.1.9 || :\n");
  // Seven lines give four routes: the two default lines go to def, and the bare "-net" line
  // without a network is dropped.
  ASSERT_EQ(parsed.routes.size(), 4u);
  EXPECT_EQ(parsed.routes[0], (RouteConfig{"192.168.1.254", "", "255.255.0.0", "net", "10.1.0.0"}));
  // For a network the card is a bare word after the mask; only host routes put "dev" before it.
  EXPECT_EQ(parsed.routes[1], (RouteConfig{"", "eth1", "255.255.0.0", "net", "10.2.0.0"}));
  EXPECT_EQ(parsed.routes[2], (RouteConfig{"", "eth0", "", "host", "10.3.0.9"}));  // lower-cased
  EXPECT_EQ(parsed.routes[3], (RouteConfig{"", "", "", "host", "10.4.0.1"}));      // "gw" without value
  EXPECT_EQ(parsed.def, (RouteConfig{"192.168.1.9", "", "", "gw", ""}));           // the later line wins
}

TEST_F(RouteScript, ParsesKernelTableAndSkipsShortRows) {
  toolstest::LogCapture logs;
  auto rows = ParseRouteTable(
      "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
      "0.0.0.0         10.0.0.1        0.0.0.0         UG    0      0        0 eth0\n"
      "\n"
      "10.0.0.0        0.0.0.0         255.0.0.0       U     0      0\n",
      "route -n | tail -n +2");
  // One row remains of four lines: the header is skipped, the blank line is passed over, and the
  // last row has six of the eight columns, so it is dropped with a warning that quotes the second
  // argument.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (protocal::RouteState{"0.0.0.0", "10.0.0.1", "0.0.0.0", "UG", "0", "0", "0", "eth0"}));
  EXPECT_TRUE(Has(logs.Messages("warning"),
                  "[NETWORK] get route status (route -n | tail -n +2) , route status line (10.0.0.0        0.0.0.0 "
                  "        255.0.0.0       U     0      0) will be ignored"));
}

TEST_F(RouteScript, FormsRouteCommandsFromCheckedValues) {
  struct Case {
    const char* what;
    RouteConfig route;
    std::string command;
  };
  const Case cases[] = {
      {"network from a host inside it",
       {"10.0.0.1", "", "255.255.0.0", "net", "172.16.5.9"},
       "route add -net 172.16.0.0 netmask 255.255.0.0 gw 10.0.0.1 || :"},
      {"gateway wins over card",
       {"10.0.0.1", "eth0", "255.0.0.0", "net", "10.0.0.0"},
       "route add -net 10.0.0.0 netmask 255.0.0.0 gw 10.0.0.1 || :"},
      {"network on a card, no dev",
       {"", "eth1", "255.255.255.0", "net", "10.9.9.0"},
       "route add -net 10.9.9.0 netmask 255.255.255.0 eth1 || :"},
      {"host on a card with dev", {"", "eth0", "", "host", "10.3.0.9"}, "route add -host 10.3.0.9 dev eth0 || :"},
      {"host via gateway", {"10.0.0.1", "", "", "host", "10.3.0.9"}, "route add -host 10.3.0.9 gw 10.0.0.1 || :"},
      {"all-ones mask",
       {"10.0.0.1", "", "255.255.255.255", "net", "10.1.1.1"},
       "route add -net 10.1.1.1 netmask 255.255.255.255 gw 10.0.0.1 || :"},
      {"mask in IPv4-in-IPv6 form",
       {"10.0.0.1", "", "::ffff:255.255.0.0", "net", "10.1.2.3"},
       "route add -net 10.1.0.0 netmask 255.255.0.0 gw 10.0.0.1 || :"},
      {"non-contiguous mask", {"10.0.0.1", "", "255.0.255.0", "net", "10.0.0.0"}, ""},
      {"zero mask", {"10.0.0.1", "", "0.0.0.0", "net", "10.0.0.0"}, ""},
      {"empty mask", {"10.0.0.1", "", "", "net", "10.0.0.0"}, ""},
      {"no gateway nor card", {"", "", "255.0.0.0", "net", "10.0.0.0"}, ""},
      {"card the host lacks", {"", "eth9", "", "host", "10.3.0.9"}, ""},
      {"dot as card", {"", ".", "", "host", "10.3.0.9"}, ""},
      {"dotdot as card", {"", "..", "", "host", "10.3.0.9"}, ""},
      {"shell text as card", {"", "eth0;reboot", "", "host", "10.3.0.9"}, ""},
      {"gateway with shell text", {"10.0.0.1;reboot", "", "", "host", "10.3.0.9"}, ""},
      {"host that is no address", {"10.0.0.1", "", "", "host", "example.org"}, ""},
      {"unknown type", {"10.0.0.1", "", "", "gw", "10.3.0.9"}, ""},
  };
  for (const auto& c : cases) {
    // For a refused route the expected command is empty, so callers can tell it from a usable one
    // without a separate error.
    EXPECT_EQ(backend_->createRouteConfigCommand(c.route), c.command) << c.what;
  }
}

TEST_F(RouteScript, MaskCheckTextsDifferPerBackend) {
  auto ifupdown = std::make_shared<networking::Service>(MakeHost());
  // The same mask is refused by both backends, but the wording differs; a shared text would change
  // the message of one of them.
  EXPECT_EQ(backend_->parseAndCheckIpMask("10.0.0.1", "255.0.255.0").error().Text(), "invalid mask");
  EXPECT_EQ(ifupdown->parseAndCheckIpMask("10.0.0.1", "255.0.255.0").error().Text(), "mask invalid");
  auto ok = backend_->parseAndCheckIpMask("10.1.2.3", "255.255.0.0");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, 0x0a010203u);
  EXPECT_EQ(ok->second, 0xffff0000u);
}

TEST_F(RouteScript, RouteCommandsAreJudgedByTheirMergedOutput) {
  toolstest::LogCapture logs;
  // The text is registered as error output with status 7. Because of "|| :" the status is ignored,
  // so the text alone makes the command count as failed, and it is seen only because the runner
  // merges both streams.
  runner_->OnOutput("route add -net 10.1.0.0 netmask 255.255.0.0 gw 10.0.0.1", "", 7, "SIOCADDRT: File exists\n");
  EXPECT_FALSE(backend_->runRouteCmd("route add -net 10.1.0.0 netmask 255.255.0.0 gw 10.0.0.1 || :"));
  EXPECT_EQ(runner_->Calls().back().mode, framework::tools::OutputMode::kMerged);
  EXPECT_TRUE(Has(logs.Messages("error"),
                  "[NETWORK] run route command (route add -net 10.1.0.0 netmask 255.255.0.0 gw 10.0.0.1 || :) "
                  "output : SIOCADDRT: File exists\n"));

  runner_->OnOutput("route del -host 10.3.0.9", "", 7);
  EXPECT_FALSE(backend_->runRouteCmd("route del -host 10.3.0.9"));  // status counts without " || :"
  runner_->OnOutput("route add -host 10.3.0.8 gw 10.0.0.1", "", 7);
  EXPECT_TRUE(backend_->runRouteCmd("route add -host 10.3.0.8 gw 10.0.0.1 || :"));  // silent: ignored status
  // Here the runner itself fails and there is no status to ignore, so "|| :" does not help.
  runner_->On("route add -host 10.3.0.7 gw 10.0.0.1", framework::errors::Fail("no such program"));
  EXPECT_FALSE(backend_->runRouteCmd("route add -host 10.3.0.7 gw 10.0.0.1 || :"));
  auto call = runner_->Calls().back();
  EXPECT_EQ(call.program, "route");
  // The command is split at spaces and started without a shell; "|| :" is cut off first, or route
  // would receive it as arguments.
  EXPECT_EQ(call.args, (std::vector<std::string>{"add", "-host", "10.3.0.7", "gw", "10.0.0.1"}));
}

TEST_F(RouteScript, UpdateReplacesRoutesAndKeepsTheDefaultLine) {
  Script(
      "#!/bin/sh -e\n\n"
      "route add -net 10.1.0.0 netmask 255.255.0.0 gw 10.0.0.1 || :\n"
      "route add -host 10.3.0.9 dev eth0 || :\n"
      "\n"
      "route add default gw 10.0.0.254 || :\n");
  ::chmod(P("/etc/network/if-up.d/morvale-route").c_str(), 0700);
  // This add must fail so that the third wanted route is left out of the script.
  runner_->OnOutput("route add -host 10.5.0.5 gw 10.0.0.1", "SIOCADDRT: File exists\n", 7);
  std::vector<RouteConfig> wanted{
      {"10.0.0.1", "", "255.255.0.0", "net", "10.1.0.0"},    // kept, not run again
      {"10.0.0.2", "", "255.255.255.0", "net", "10.2.0.0"},  // added
      {"10.0.0.1", "", "", "host", "10.5.0.5"},              // add fails: left out
      {"", "eth7", "", "host", "10.6.0.6"},                  // refused card: left out
  };
  // The result is true although two of the wanted routes were not taken over; the script records
  // only what was kept or added.
  EXPECT_TRUE(backend_->updateRouteConfig(wanted));
  // The default line is carried over although the caller passes no default route. It follows the
  // routes directly, while updateDefaultRouteConfig puts a blank line before it.
  EXPECT_EQ(Script(),
            "#!/bin/sh -e\n\n"
            "route add -net 10.1.0.0 netmask 255.255.0.0 gw 10.0.0.1 || :\n"
            "route add -net 10.2.0.0 netmask 255.255.255.0 gw 10.0.0.2 || :\n"
            "route add default gw 10.0.0.254 || :\n");
  // The rewritten script keeps the 0700 it had; the 0655 of a newly created script is not forced
  // on it.
  EXPECT_EQ(Mode("/etc/network/if-up.d/morvale-route"), 0700u);
  auto lines = runner_->Lines();
  // The host route is in the old script but not among the wanted ones, so it is deleted from the
  // kernel; the card is not part of the delete command.
  EXPECT_TRUE(Has(lines, "route del -host 10.3.0.9"));
  EXPECT_TRUE(Has(lines, "route add -net 10.2.0.0 netmask 255.255.255.0 gw 10.0.0.2"));
  // Already in the script and still wanted, so running it again would only produce "File exists".
  EXPECT_FALSE(Has(lines, "route add -net 10.1.0.0 netmask 255.255.0.0 gw 10.0.0.1"));
  // No temporary file is left where run-parts would pick it up.
  for (const auto& e : std::filesystem::directory_iterator(P("/etc/network/if-up.d"))) {
    EXPECT_EQ(e.path().filename(), "morvale-route");
  }
}

TEST_F(RouteScript, DefaultLineIsRebuiltOnlyFromAnAddress) {
  Script("#!/bin/sh -e\n\nroute add default gw 1.2.3.4;reboot || :\n");
  EXPECT_TRUE(backend_->updateRouteConfig({}));
  EXPECT_EQ(Script(), "#!/bin/sh -e\n\n");
}

TEST_F(RouteScript, DefaultGatewayChange) {
  Script("#!/bin/sh -e\n\nroute add -host 10.3.0.9 dev eth0 || :\nroute add default gw 10.0.0.254 || :\n");
  runner_->OnOutput("route -n",
                    RouteTable({"0.0.0.0         10.0.0.254      0.0.0.0         UG    0      0        0 eth0"}));
  EXPECT_TRUE(backend_->updateDefaultRouteConfig({"10.0.0.1", "", "", "gw", ""}));
  // The order matters: the table tells which gateway to delete, and the old one goes before the
  // new one is added, so that two default routes never stand side by side.
  EXPECT_EQ(runner_->Lines(),
            (std::vector<std::string>{"route -n", "route del default gw 10.0.0.254", "route add default gw 10.0.0.1"}));
  EXPECT_EQ(Script(), "#!/bin/sh -e\n\nroute add -host 10.3.0.9 dev eth0 || :\n\nroute add default gw 10.0.0.1 || :\n");

  // Adding fails: the old gateway is put back and the script keeps its line.
  runner_->OnOutput("route add default gw 10.0.0.2", "SIOCADDRT: Network is unreachable\n", 7);
  const std::string before = Script();
  EXPECT_FALSE(backend_->updateDefaultRouteConfig({"10.0.0.2", "", "", "gw", ""}));
  EXPECT_EQ(runner_->Lines().back(), "route add default gw 10.0.0.254");
  EXPECT_EQ(Script(), before);

  // Three refusals: no gateway, a type other than "gw", and a gateway that is not an address.
  EXPECT_FALSE(backend_->updateDefaultRouteConfig({"", "", "", "gw", ""}));
  EXPECT_FALSE(backend_->updateDefaultRouteConfig({"10.0.0.1", "", "", "net", ""}));
  EXPECT_FALSE(backend_->updateDefaultRouteConfig({"gateway", "", "", "gw", ""}));
}

TEST_F(RouteScript, ReconcileFallsBackTo19216811) {
  Script("#!/bin/sh -e\n\n");
  runner_->OnOutput("route -n",
                    RouteTable({"0.0.0.0         10.0.0.254      0.0.0.0         UG    0      0        0 eth0"}));
  backend_->writeDefaultGateway();
  auto lines = runner_->Lines();
  EXPECT_TRUE(Has(lines, "route del default gw 10.0.0.254"));
  EXPECT_TRUE(Has(lines, "route add default gw 192.168.1.1"));
  // The three line breaks are the two that end the old script plus the blank line put before the
  // default.
  EXPECT_EQ(Script(), "#!/bin/sh -e\n\n\nroute add default gw 192.168.1.1 || :\n");
  EXPECT_EQ(backend_->readDefaultRouteConfig(), "192.168.1.1");
}

TEST_F(RouteScript, ReconcileLeavesAMatchingGatewayAlone) {
  Script("#!/bin/sh -e\n\nroute add default gw 10.0.0.254 || :\n");
  runner_->OnOutput("route -n",
                    RouteTable({"0.0.0.0         10.0.0.254      0.0.0.0         UG    0      0        0 eth0"}));
  backend_->writeDefaultGateway();
  // The gateway in the script equals the kernel's, so the table is read and nothing is deleted or
  // added.
  EXPECT_EQ(runner_->Lines(), (std::vector<std::string>{"route -n"}));
}

TEST_F(RouteScript, RouteViewFallsBackToTheKernelDefault) {
  Script("#!/bin/sh -e\n\nroute add -host 10.3.0.9 dev eth0 || :\n");
  runner_->OnOutput("route -n",
                    RouteTable({"0.0.0.0         10.0.0.254      0.0.0.0         UG    0      0        0 eth0",
                                "10.0.0.0        0.0.0.0         255.0.0.0       U     0      0        0 eth0"}));
  // Each part has its own source: Config comes from the script, State from the kernel table, and
  // Default from the kernel only because the script has no default line.
  auto view = backend_->getRouteView();
  ASSERT_TRUE(view.Config);
  ASSERT_EQ(view.Config->size(), 1u);
  EXPECT_EQ(view.Default, (RouteConfig{"10.0.0.254", "", "", "gw", ""}));
  EXPECT_EQ(view.State.size(), 2u);
}

TEST_F(RouteScript, InitCreatesAndRunsTheScript) {
  // Neither the directory nor the script exists at first; both are created, and then the script,
  // still without routes, is run once.
  ASSERT_TRUE(backend_->initRouteConfig());
  EXPECT_EQ(Script(), "#!/bin/sh -e\n\n");
  EXPECT_EQ(Mode("/etc/network/if-up.d/morvale-route"), 0655u);
  EXPECT_EQ(Mode("/etc/network/if-up.d"), 0655u);
  EXPECT_EQ(runner_->Lines(), (std::vector<std::string>{ScriptPath()}));
}

TEST_F(RouteScript, ScriptThatFailsFailsTheConstruction) {
  toolstest::LogCapture logs;
  // A supported release is needed to get as far as the script; otherwise NewService would fail
  // with kErrUnsupportedSystem.
  Write("/etc/os-release", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n");
  runner_->OnOutput(ScriptPath(), "", 1);
  auto s = NewService(MakeHost());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrBackendInit));
  EXPECT_TRUE(Has(logs.Messages("error"),
                  "[NETWORK] route config init (/etc/network/if-up.d/morvale-route) failed, exit status 1"));
}

TEST_F(RouteScript, ConstructionRunsTheScriptUnderTheHostLock) {
  // Taken before the thread starts, so the construction is bound to find the lock held.
  std::unique_lock held(HostNetworkLock());
  std::thread builder([this] {
    auto s = networking::Service::New(MakeHost());
    EXPECT_TRUE(s) << s.error().Text();
    if (s) (*s)->WaitBackground();
  });
  // Gives the builder time to reach the lock; if the script ran without it, the run would show up
  // within this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Must stay a non-fatal check: a return from here would destroy a joinable thread and end the
  // process.
  EXPECT_FALSE(Ran(ScriptPath())) << "the script ran while an update held the lock";
  // Has to come before join, or the builder would wait for the lock and this thread for the
  // builder.
  held.unlock();
  builder.join();
  EXPECT_TRUE(Ran(ScriptPath()));
}

TEST_F(RouteScript, HungCommandTimesOutAndReleasesTheLock) {
  toolstest::LogCapture logs;
  // No cards, so the only command is the script itself, which never ends.
  fs::remove_all(P("/sys/class/net"));
  fs::create_directories(P("/sys/class/net"));
  Script("#!/bin/sh -e\nsleep 1000\n");
  // The file is really executed here, so it needs execute permission, which writing it does not
  // give.
  fs::permissions(ScriptPath(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto host = MakeHost();
  // Replaces the scripted runner with one that starts real processes and gives up after 300 ms.
  host.Runner = std::make_shared<framework::tools::SystemRunner>(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  auto s = networking::Service::New(host);
  // Ten seconds leaves ample room for a slow machine above the 300 ms limit, yet is far below the
  // script's 1000 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrBackendInit));
  EXPECT_EQ(s.error().Text(),
            "route config init (/etc/network/if-up.d/morvale-route) failed, command timed out after 300ms");
  // Tries without waiting, so a lock still held after the failed construction shows up as a failed
  // check and not as a hang.
  std::unique_lock lock(HostNetworkLock(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

}  // namespace
