/*
 * Tests the netplan backend in two layers. The plain tests feed text to the parsers and writers
 * for netplan, resolvectl and resolved.conf; the fixture tests run a whole service against a
 * temporary root and scripted commands. Service::New starts a reconcile in the background, so
 * those tests call WaitBackground() before reading files or commands, while tests of a single step
 * construct Service directly and call that step. The last test holds the reconcile back to prove
 * that an update waits for it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "fixture.h"
#include "internal/network/netplan/service.h"

namespace {

using namespace internal::network;
using namespace internal::network::netplan;
using protocal::IPConfig;
using protocal::NetworkConfig;
namespace fs = std::filesystem;

// Each card stands for one parsing case: eth1 mixes a bad address with a good one and has a route
// besides the default, eth3 is IPv6, eth9 uses the gateway4 key, and eth2 and eth4 end up without
// a usable address.
constexpr const char* kNetplanGet = R"(network:
  version: 2
  ethernets:
    lo:
      addresses: [127.0.0.1/8]
    eth0:
      dhcp4: true
    eth1:
      addresses:
      - "not-an-address"
      - "192.168.10.20/24"
      routes:
      - to: 10.0.0.0/8
        via: 192.168.10.2
      - to: default
        via: 192.168.10.1
    eth2:
      dhcp4: false
    eth3:
      addresses: ["fe80::1/64"]
      gateway6: "fe80::ff"
    eth4:
      addresses: [bogus]
    eth9:
      addresses: [10.9.9.9/16]
      gateway4: 10.9.0.1
)";

constexpr const char* kIfconfigNew =
    "eth1: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
    "        inet 192.168.10.20  netmask 255.255.255.0  broadcast 192.168.10.255\n"
    "        inet6 fe80::5054:ff:feaa:bbcc  prefixlen 64  scopeid 0x20<link>\n"
    "        ether 52:54:00:aa:bb:cc  txqueuelen 1000  (Ethernet)\n";

// The per-link server at the end is a trap: only the Global block may count.
constexpr const char* kResolvectl =
    "Global\n"
    "       Protocols: +LLMNR +mDNS -DNSOverTLS DNSSEC=no/unsupported\n"
    "Current DNS Server: 10.0.0.53\n"
    "       DNS Servers: 10.0.0.53 10.0.0.54\n"
    "Fallback DNS Servers: 9.9.9.9\n"
    "\n"
    "Link 2 (eth1)\n"
    "Current DNS Server: 172.16.0.53\n";

TEST(NetplanParse, CardsFromNetplanGet) {
  toolstest::LogCapture logs;
  auto cards = ParseNetplanConfig(kNetplanGet);
  // The four are eth0, eth1, eth3 and eth9.
  EXPECT_EQ(cards.size(), 4u);
  EXPECT_FALSE(cards.contains("lo"));
  EXPECT_FALSE(cards.contains("eth2"));  // static without addresses: passed over silently
  EXPECT_FALSE(cards.contains("eth4"));  // no address parses
  EXPECT_EQ(cards["eth0"], (IPConfig{"", "", "dhcp", ""}));
  EXPECT_EQ(cards["eth1"], (IPConfig{"192.168.10.20", "255.255.255.0", "static", "192.168.10.1"}));
  // An IPv6 prefix is written out as a mask too: 64 bits are four groups of ffff.
  EXPECT_EQ(cards["eth3"], (IPConfig{"fe80::1", "ffff:ffff:ffff:ffff::", "static", "fe80::ff"}));
  EXPECT_EQ(cards["eth9"], (IPConfig{"10.9.9.9", "255.255.0.0", "static", "10.9.0.1"}));
  auto warnings = logs.Messages("warning");
  EXPECT_TRUE(networktest::Has(
      warnings,
      "[NETWORK] parse ethernet network card eth1 address not-an-address failed, invalid CIDR address: "
      "not-an-address"));
  EXPECT_TRUE(
      networktest::Has(logs.Messages("error"), "[NETWORK] parse ethernet network card eth4 address is empty, [bogus]"));

  EXPECT_TRUE(ParseNetplanConfig("network:\n  version: 2\n").empty());
  EXPECT_TRUE(
      networktest::Has(logs.Messages("warning"), "parse netplan yaml config, server ethernet network is empty"));
  // Broken YAML gives an empty result, not an exception.
  EXPECT_TRUE(ParseNetplanConfig("network: [unclosed").empty());
}

TEST(NetplanParse, LiveServersFromResolvectlGlobalBlock) {
  EXPECT_EQ(ParseResolvectlStatus(kResolvectl), (std::vector<std::string>{"10.0.0.53", "9.9.9.9"}));
  // With no current server the whole list is taken as one entry, still joined by its space.
  EXPECT_EQ(
      ParseResolvectlStatus("Global\n       DNS Servers: 10.0.0.53 10.0.0.54\n\nLink 2\nCurrent DNS Server: 1.1.1.1\n"),
      (std::vector<std::string>{"10.0.0.53 10.0.0.54"}));
  EXPECT_TRUE(ParseResolvectlStatus("Link 2 (eth1)\nCurrent DNS Server: 172.16.0.53\n").empty());
}

TEST(NetplanParse, ResolvedConfReadAndRewrite) {
  const std::string conf = "[Resolve]\n#DNS=\n#FallbackDNS=8.8.8.8 1.1.1.1\n#Domains=\n";
  EXPECT_TRUE(ParseResolvedConf(conf).empty());  // commented keys do not count
  EXPECT_EQ(ParseResolvedConf("[Resolve]\nDNS= 10.0.0.1 10.0.0.2\nFallbackDNS=9.9.9.9\n"),
            (std::vector<std::string>{"10.0.0.1", "9.9.9.9"}));

  struct Case {
    std::vector<std::string> servers;
    std::string want;
  };
  // Both keys are rewritten where they stand, commented or not. With one server the fallback line
  // stays a comment; with two, the second server replaces it.
  const Case cases[] = {
      {{"10.0.0.1"}, "[Resolve]\nDNS=10.0.0.1\n#FallbackDNS=8.8.8.8 1.1.1.1\n#Domains=\n"},
      {{"10.0.0.1", "10.0.0.2"}, "[Resolve]\nDNS=10.0.0.1\nFallbackDNS=10.0.0.2\n#Domains=\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteResolvedConf(conf, c.servers), c.want);
  // No empty line gained per rewrite.
  auto once = RewriteResolvedConf(conf, {"10.0.0.1"});
  EXPECT_EQ(RewriteResolvedConf(once, {"10.0.0.1"}), once);
}

TEST(NetplanParse, NetplanText) {
  std::map<std::string, IPConfig> cards{
      {"eth0", {"", "", "dhcp", ""}},
      {"eth1", {"192.168.10.20", "255.255.255.0", "static", ""}},
      {"eth2", {"10.0.0.2", "255.0.0.0", "static", "10.0.0.1"}},
      {"eth3", {"10.0.0.3", "255.0.255.0", "static", ""}},         // bad mask: left out
      {"eth4", {"fe80::1", "255.255.0.0", "static", ""}},          // no IPv4: left out
      {"eth5", {"10.0.0.5", "255.0.0.0", "static", "10.0.0.01"}},  // not canonical: falls back
  };
  EXPECT_EQ(CreateNetPlanConfigContent(cards, "192.168.10.1", {" 10.0.0.53 ", "10.0.0.54"}),
            "network:\n"
            "    ethernets:\n"
            "        eth0:\n"
            "            dhcp4: true\n"
            "            dhcp6: true\n"
            "            addresses: []\n"
            "            nameservers:\n"
            "                addresses: []\n"
            "                search: []\n"
            "        eth1:\n"
            "            dhcp4: false\n"
            "            dhcp6: false\n"
            "            addresses:\n"
            "                - 192.168.10.20/24\n"
            "            nameservers:\n"
            "                addresses:\n"
            "                    - 10.0.0.53\n"
            "                search: []\n"
            "            routes:\n"
            "                - to: default\n"
            "                  via: 192.168.10.1\n"
            "        eth2:\n"
            "            dhcp4: false\n"
            "            dhcp6: false\n"
            "            addresses:\n"
            "                - 10.0.0.2/8\n"
            "            nameservers:\n"
            "                addresses:\n"
            "                    - 10.0.0.53\n"
            "                search: []\n"
            "            routes:\n"
            "                - to: default\n"
            "                  via: 10.0.0.1\n"
            "        eth5:\n"
            "            dhcp4: false\n"
            "            dhcp6: false\n"
            "            addresses:\n"
            "                - 10.0.0.5/8\n"
            "            nameservers:\n"
            "                addresses:\n"
            "                    - 10.0.0.53\n"
            "                search: []\n"
            "            routes:\n"
            "                - to: default\n"
            "                  via: 192.168.10.1\n"
            "    version: 2\n");
  // No gateway anywhere: no route; no usable server: the fallback server.
  auto text =
      CreateNetPlanConfigContent({{"eth1", {"192.168.10.20", "255.255.255.0", "static", ""}}}, "", {"dns.example"});
  EXPECT_EQ(text.find("routes"), std::string::npos);
  // "dns.example" is a name, not an address, so it can't be used as a server.
  EXPECT_NE(text.find("- 114.114.114.114"), std::string::npos);
  // With no cards the key stays, with an empty map, so the text is still a complete netplan
  // document.
  EXPECT_EQ(CreateNetPlanConfigContent({}, "", {}), "network:\n    ethernets: {}\n    version: 2\n");
}

// A host with three cards, one of them down, whose scripted netplan output also names cards that
// the host lacks. Tests that need other outputs replace runner_ before they call MakeHost().
class Netplan : public networktest::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    AddCard("eth0", "52:54:00:aa:bb:00", "up");
    AddCard("eth1", "52:54:00:aa:bb:01", "up");
    AddCard("eth2", "52:54:00:aa:bb:02", "down");
    Write("/sys/class/net/lo/address", "00:00:00:00:00:00\n");
    Write("/etc/systemd/resolved.conf", "[Resolve]\n#DNS=\n#FallbackDNS=\n");
    Write("/etc/netplan/01-netcfg.yaml", "old\n");
    // The script's gateway equals the one in the scripted "route -n" below, so the reconcile finds
    // nothing to correct in the routes.
    Write("/etc/network/if-up.d/morvale-route", "#!/bin/sh -e\n\nroute add default gw 192.168.10.1 || :\n");
    runner_->OnOutput("/usr/sbin/netplan get", kNetplanGet);
    runner_->OnOutput("ifconfig eth1", kIfconfigNew);
    runner_->OnOutput("/usr/bin/resolvectl status", kResolvectl);
    runner_->OnOutput(
        "route -n",
        networktest::RouteTable({"0.0.0.0         192.168.10.1    0.0.0.0         UG    0      0        0 eth1"}));
  }
};

TEST_F(Netplan, ConstructionReadsCardsAndReconciles) {
  auto s = Service::New(MakeHost());
  ASSERT_TRUE(s) << s.error().Text();
  (*s)->WaitBackground();
  auto view = (*s)->getIPView();
  // eth9 is configured but missing: state only; eth2 is down: no config.
  EXPECT_EQ(view.State.size(), 5u);
  EXPECT_EQ(view.State["eth1"], (protocal::IPStateView{"192.168.10.20", "52:54:00:aa:bb:01", "255.255.255.0"}));
  EXPECT_EQ(view.State["eth9"], protocal::IPStateView{});
  EXPECT_FALSE(view.State.contains("lo"));
  ASSERT_TRUE(view.Config);
  // Only eth0 and eth1 are both configured and up on this host. eth3 is in the netplan text but
  // not among the cards.
  EXPECT_EQ(view.Config->size(), 2u);
  EXPECT_EQ(view.Config->at("eth1").Gateway, "192.168.10.1");
  EXPECT_TRUE(view.Config->contains("eth0"));
  // The name-server reconcile wrote live servers; the gateway matched.
  EXPECT_EQ(Read("/etc/systemd/resolved.conf"), "[Resolve]\nDNS=10.0.0.53\nFallbackDNS=9.9.9.9\n");
  EXPECT_FALSE(Ran("route del default gw 192.168.10.1"));
  EXPECT_EQ(slept_ms_.load(), 0);  // construction does not wait for DHCP
  EXPECT_EQ((*s)->GetCardInfo("eth1"), (IPConfig{"192.168.10.20", "255.255.255.0", "static", "192.168.10.1"}));
  // An unknown card gives an empty configuration, not an error.
  EXPECT_EQ((*s)->GetCardInfo("nope"), IPConfig{});
}

// eth2 is down in SetUp; with its operstate file gone the state is unknown, and the card must then
// be listed rather than hidden.
TEST_F(Netplan, UnreadableStateCountsAsEnabled) {
  fs::remove(P("/sys/class/net/eth2/operstate"));
  runner_ = std::make_shared<testsupport::RecordingRunner>();
  runner_->OnOutput("/usr/sbin/netplan get", "network:\n  ethernets:\n    eth2:\n      dhcp4: true\n");
  // Built directly and not through New, so no reconcile runs and the test controls which step is
  // taken.
  auto s = std::make_shared<Service>(MakeHost());
  s->readNetCards(true);
  EXPECT_TRUE(s->getIPView().Config->contains("eth2"));
}

TEST_F(Netplan, DefaultServersWhenNothingIsKnown) {
  runner_ = std::make_shared<testsupport::RecordingRunner>();
  // The command fails here and resolved.conf holds only commented keys, so neither source names a
  // server and the built-in pair is written.
  runner_->OnOutput("/usr/bin/resolvectl status", "", 1);
  auto s = std::make_shared<Service>(MakeHost());
  s->writeDefaultDns();
  EXPECT_EQ(Read("/etc/systemd/resolved.conf"), "[Resolve]\nDNS=166.111.8.28\nFallbackDNS=114.114.114.114\n");
  EXPECT_TRUE(s->updateDns({"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(Read("/etc/systemd/resolved.conf"), "[Resolve]\nDNS=10.0.0.1\nFallbackDNS=10.0.0.2\n");
  // Text with a line break is not an address and is dropped; written as it is, it would add a
  // setting of its own. The list is then empty, so the call returns false and the file keeps its
  // content.
  EXPECT_FALSE(s->updateDns({"10.0.0.9\nDNSSEC=no"}));  // nothing left to write
  EXPECT_EQ(Read("/etc/systemd/resolved.conf"), "[Resolve]\nDNS=10.0.0.1\nFallbackDNS=10.0.0.2\n");
}

TEST_F(Netplan, RefreshWaitsForDhcpAddresses) {
  runner_ = std::make_shared<testsupport::RecordingRunner>();
  runner_->OnOutput("/usr/sbin/netplan get", "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n");
  auto s = std::make_shared<Service>(MakeHost());
  // With false the read waits for DHCP cards to get an address. No ifconfig output is scripted, so
  // eth0 never gets one and the wait runs to its limit.
  s->readNetCards(false);
  EXPECT_EQ(slept_ms_.load(), 20000);  // 20 one-second rounds, all without address
}

TEST_F(Netplan, UpdateWritesFilesAndAnswersFlags) {
  auto s = Service::New(MakeHost());
  ASSERT_TRUE(s);
  (*s)->WaitBackground();
  NetworkConfig req;
  // Only eth1 may reach the file. eth7 is not on the host, and ".." is no card even though that
  // path exists below /sys/class/net, so a plain check for existence would accept it.
  req.IP.Config = std::map<std::string, IPConfig>{{"eth1", {"192.168.10.30", "255.255.255.0", "static", ""}},
                                                  {"eth7", {"10.7.7.7", "255.0.0.0", "static", ""}},
                                                  {"..", {"10.7.7.8", "255.0.0.0", "static", ""}}};
  req.Dns.Config = std::vector<std::string>{"10.0.0.99"};
  auto r = (*s)->UpdateNetConfig(req);
  (*s)->WaitBackground();
  // The third flag equals the request's Reboot in the calls of these tests; here no reboot was
  // asked for.
  EXPECT_EQ(r, (UpdateResult{true, true, false}));
  auto yaml = Read("/etc/netplan/01-netcfg.yaml");
  // The prefix stops inside the day, because 22:13 UTC on the 14th is already the 15th in some
  // time zones.
  EXPECT_TRUE(yaml.starts_with("# This is the network config written by morvale-server at 2023-11-1"));
  EXPECT_NE(yaml.find("- 192.168.10.30/24"), std::string::npos);
  EXPECT_NE(yaml.find("via: 192.168.10.1"), std::string::npos);  // the script's gateway
  EXPECT_EQ(yaml.find("eth7"), std::string::npos);
  EXPECT_EQ(yaml.find(".."), std::string::npos);
  // The reconcile had left an active fallback of 9.9.9.9. A request with one server comments that
  // line out, so the old fallback does not stay in force.
  EXPECT_EQ(Read("/etc/systemd/resolved.conf"), "[Resolve]\nDNS=10.0.0.99\n#FallbackDNS=9.9.9.9\n");
  EXPECT_TRUE(Ran("netplan apply"));
  EXPECT_TRUE(Ran("systemctl restart systemd-resolved"));
  EXPECT_TRUE(Ran("service systemd-networkd restart"));
}

// Covers three requests: a bare reboot, a server change that fails, and a card change that can't
// be written.
TEST_F(Netplan, UpdateFlags) {
  auto s = Service::New(MakeHost());
  ASSERT_TRUE(s);
  (*s)->WaitBackground();
  const auto before = runner_->Lines().size();

  NetworkConfig reboot;
  reboot.Reboot = true;
  reboot.Route.Default.Gateway = "10.0.0.1";  // no route list: not looked at
  EXPECT_EQ((*s)->UpdateNetConfig(reboot), (UpdateResult{true, true, true}));
  // A request for a reboot alone runs no command at all, hence the count taken beforehand.
  EXPECT_EQ(runner_->Lines().size(), before);

  // Replaces the earlier scripted result, so from here on restarting the resolver fails.
  runner_->OnOutput("systemctl restart systemd-resolved", "", 1);
  NetworkConfig failing;
  failing.Dns.Config = std::vector<std::string>{"not-an-address"};
  EXPECT_EQ((*s)->UpdateNetConfig(failing), (UpdateResult{false, false, false}));
  // After the failed server step the network service is not restarted.
  EXPECT_FALSE(Ran("service systemd-networkd restart"));
  (*s)->WaitBackground();

  // Without its directory the netplan file can't be written, which clears the first flag while the
  // other two stay set.
  fs::remove_all(P("/etc/netplan"));
  NetworkConfig cards;
  // An empty map that is present still asks for a card update; only a missing one means that cards
  // are left alone.
  cards.IP.Config.emplace();
  cards.Reboot = true;
  EXPECT_EQ((*s)->UpdateNetConfig(cards), (UpdateResult{false, true, true}));
}

TEST_F(Netplan, FileNameWhenNoYamlExists) {
  fs::remove(P("/etc/netplan/01-netcfg.yaml"));
  // Not a YAML file, so it must not be taken as the one to overwrite; the service creates its own
  // instead.
  Write("/etc/netplan/README", "x");
  auto s = std::make_shared<Service>(MakeHost());
  ASSERT_TRUE(s->writeNetPlanConfig22("network: {}\n"));
  EXPECT_TRUE(fs::exists(P("/etc/netplan/00-installer-config.yaml.yaml")));
  EXPECT_EQ(Mode("/etc/netplan/00-installer-config.yaml.yaml"), 0755u);
  // Empty content is refused, as writing it would wipe the configuration.
  EXPECT_FALSE(s->writeNetPlanConfig22(""));
}

TEST_F(Netplan, IntranetCard) {
  interfaces_ = {{"lo", true, true, "", {{{127, 0, 0, 1}, 8}}},
                 {"eth0", false, false, "", {{{10, 0, 0, 9}, 8}}},
                 {"eth1",
                  true,
                  false,
                  "",
                  {{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64},
                   {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 10, 20}, 24}}}};
  auto s = std::make_shared<Service>(MakeHost());
  auto info = s->GetDefaultIntranetCardInfo();
  EXPECT_EQ(info.Name, "eth1");
  EXPECT_EQ(info.IP, "192.168.10.20");
  EXPECT_TRUE(info.Static);
  // Leaves lo and eth0 only. The host reads the list at each call, so the same service sees the
  // change.
  interfaces_.resize(2);
  info = s->GetDefaultIntranetCardInfo();
  EXPECT_EQ(info.Name, "");
  // With no card found the name is empty, yet Static is still true.
  EXPECT_TRUE(info.Static);
  // The lookup tries again, with pauses, before it settles for no card.
  EXPECT_EQ(slept_ms_.load(), 1600);
}

}  // namespace

namespace {

// Holds the first "route -n" (the reconcile's) until released.
class GatedRunner : public testsupport::RecordingRunner {
 public:
  using RecordingRunner::Run;
  Answer Run(const std::string& program, const std::vector<std::string>& args,
             const framework::tools::RunOptions& options) override {
    // Other commands pass straight through, so the service can read its cards while the reconcile
    // is held.
    if (program == "route" && args == std::vector<std::string>{"-n"}) {
      std::unique_lock lock(mu_);
      if (!held_) {
        // Set before waiting, so a second "route -n" isn't held. The wait gives up the mutex,
        // which lets Release() and other callers in.
        held_ = true;
        // The condition is tested before sleeping, so a Release() that came first is not lost.
        cv_.wait(lock, [&] { return released_; });
      }
    }
    // The lock is already gone here, so the recording itself does not run under it.
    return RecordingRunner::Run(program, args, options);
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

// Keeps the reconcile stuck while an update comes in, then checks the order of the route commands.
// If the update did not wait, the reconcile's fallback gateway would be set after the requested
// one and replace it.
TEST_F(Netplan, UpdateWaitsForItsOwnReconcile) {
  auto gated = std::make_shared<GatedRunner>();
  gated->OnOutput("/usr/sbin/netplan get", kNetplanGet);
  gated->OnOutput("route -n", networktest::RouteTable(
                                  {"0.0.0.0         10.0.0.254      0.0.0.0         UG    0      0        0 eth1"}));
  runner_ = gated;
  Write("/etc/network/if-up.d/morvale-route", "#!/bin/sh -e\n\n");  // no default line: the fallback is due
  // Has to return while the reconcile is still held, as the thread that releases it starts only
  // afterwards.
  auto s = Service::New(MakeHost());
  ASSERT_TRUE(s);
  std::thread releaser([gated] {
    // Gives UpdateNetConfig time to be called before the gate opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gated->Release();
  });
  NetworkConfig req;
  // The route list must be present, even if empty, or the default gateway is not looked at.
  req.Route.Config.emplace();
  req.Route.Default = {"10.0.0.1", "", "", "gw", ""};
  req.Reboot = true;
  auto r = (*s)->UpdateNetConfig(req);
  // Joined before the assertions: a fatal one returns from the test, and destroying a thread that
  // is still joinable ends the process.
  releaser.join();
  (*s)->WaitBackground();
  EXPECT_EQ(r, (UpdateResult{true, true, true}));
  auto lines = gated->Lines();
  auto fallback = std::find(lines.begin(), lines.end(), "route add default gw 192.168.1.1");
  auto wanted = std::find(lines.begin(), lines.end(), "route add default gw 10.0.0.1");
  ASSERT_NE(fallback, lines.end());
  ASSERT_NE(wanted, lines.end());
  // Both iterators point into the same vector, so comparing them compares the order of execution.
  // The checks for end() above are needed, as a missing command would otherwise count as late.
  EXPECT_LT(fallback, wanted);
  // The route is also saved in the script, for the next time an interface comes up. "|| :" keeps a
  // failing command from stopping a script run with "sh -e".
  EXPECT_NE(Read("/etc/network/if-up.d/morvale-route").find("route add default gw 10.0.0.1 || :\n"), std::string::npos);
}

}  // namespace
