/*
 * These tests cover the NetworkManager backend, which reads ifcfg and route files under
 * /etc/sysconfig/network-scripts and makes its changes through nmcli, route and systemctl. The
 * fixture describes a host with two cards, a routing table and canned command output. The update
 * tests then compare the commands recorded by runner_, often with their exact order, and the flags
 * in UpdateResult: written, restarted, reboot. A test that needs other command results replaces
 * runner_ first and then calls Make again, so that the new service runs on the new runner.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "internal/network/nm/service.h"

namespace {

using namespace internal::network;
using namespace internal::network::nm;
using protocal::IPConfig;
using protocal::NetworkConfig;
using protocal::RouteConfig;
using protocal::RouteConfigV2;
namespace fs = std::filesystem;

TEST(NmParse, IfcfgFile) {
  toolstest::LogCapture logs;
  // DNS2 is read although a line without "=" follows: such a line costs a warning, not the whole
  // file.
  auto c = ParseIfcfg(
      "TYPE=Ethernet\nBOOTPROTO=none\nNAME=eth0\nIPADDR=10.0.0.2\nDEFROUTE=yes\nGATEWAY=10.0.0.1\n"
      "DNS1=10.0.0.53\nDNS2=10.0.0.54\nbad line\n");
  EXPECT_EQ(c.Name, "eth0");
  // BOOTPROTO=none is reported as static, so callers have one word for a fixed address.
  EXPECT_EQ(c.DHCPType, "static");
  EXPECT_TRUE(c.StaticIP);
  EXPECT_TRUE(c.DefRoute);
  EXPECT_EQ(c.Gateway, "10.0.0.1");
  EXPECT_EQ(c.DNS2, "10.0.0.54");
  EXPECT_TRUE(networktest::Has(logs.Messages("warning"), "get split data len:1 err"));

  // Quotes are not stripped, so the value with its quotes matches no known method and falls back
  // to static.
  auto quoted = ParseIfcfg("BOOTPROTO=\"dhcp\"\n");
  EXPECT_EQ(quoted.DHCPType, "static");
  EXPECT_TRUE(networktest::Has(logs.Messages("warning"), "unknown BOOTPROTO:\"dhcp\" use default none"));
  // Keys are matched without regard to case.
  EXPECT_EQ(ParseIfcfg("bootproto=dhcp\n").DHCPType, "dhcp");
}

TEST(NmParse, RouteFiles) {
  auto routes = ParseRouteFile(
      "ADDRESS0=10.1.0.0\nNETMASK0=255.255.0.0\nGATEWAY0=10.0.0.1\n\n"
      "ADDRESS2=10.3.0.0\nNETMASK2=255.255.0.0\nGATEWAY2=10.0.0.1\n");
  // Routes are read by index from 0 up to the first gap. Index 1 is missing here, so the route at
  // index 2 is not returned.
  EXPECT_EQ(routes, (std::vector<RouteConfigV2>{{"net", "10.1.0.0", "10.0.0.1", "255.255.0.0"}}));
  auto host = ParseRouteFile("ADDRESS0=10.9.9.9\nNETMASK0=255.255.255.255\nGATEWAY0=10.0.0.1\n");
  EXPECT_EQ(host.at(0).Type, "host");
  const std::vector<RouteConfigV2> both{{"net", "10.1.0.0", "10.0.0.1", "255.255.0.0"},
                                        {"host", "10.9.9.9", "10.0.0.1", ""}};
  const std::string text = RouteFileContent(both);
  EXPECT_EQ(text,
            "ADDRESS0=10.1.0.0\nNETMASK0=255.255.0.0\nGATEWAY0=10.0.0.1\n\n"
            "ADDRESS1=10.9.9.9\nNETMASK1=255.255.255.255\nGATEWAY1=10.0.0.1\n\n");
  EXPECT_EQ(ParseRouteFile(text).at(1), (RouteConfigV2{"host", "10.9.9.9", "10.0.0.1", "255.255.255.255"}));
  // The double space yields no empty server, and the line with a tab after the keyword adds
  // nothing.
  EXPECT_EQ(ReadDnsFromOutput("nameserver 10.0.0.53  10.0.0.54\nnameserver\t10.0.0.55\n# nameserver 1.1.1.1\n"),
            (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
}

class Nm : public networktest::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // eth0 lists an IPv6 address ahead of its IPv4 one, so code that took the first address of a
    // card would get the wrong one.
    interfaces_ = {{"lo", true, true, "", {{{127, 0, 0, 1}, 8}}},
                   {"eth0",
                    true,
                    false,
                    "52:54:00:aa:bb:00",
                    {{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64}, {{10, 0, 0, 2}, 24}}},
                   {"eth1", true, false, "52:54:00:aa:bb:01", {{{172, 16, 0, 2}, 16}}}};
    AddCard("eth0", "52:54:00:aa:bb:00", "up");
    Write("/etc/sysconfig/network-scripts/ifcfg-eth0", "NAME=eth0\nBOOTPROTO=static\nGATEWAY=10.0.0.1\n");
    Write("/etc/sysconfig/network-scripts/ifcfg-eth1", "NAME=eth1\nBOOTPROTO=dhcp\n");
    Write("/etc/sysconfig/network-scripts/route-eth0", "ADDRESS0=10.1.0.0\nNETMASK0=255.255.0.0\nGATEWAY0=10.0.0.1\n");
    Write("/etc/resolv.conf", "nameserver 10.0.0.53\n");
    // Of these rows only the last two, with a gateway and metric 100, are removed when routes are
    // updated. The default route and the directly connected network have metric 0 and stay.
    runner_->OnOutput(
        "route -n",
        networktest::RouteTable({"0.0.0.0         10.0.0.1        0.0.0.0         UG    0      0        0 eth0",
                                 "10.0.0.0        0.0.0.0         255.255.255.0   U     0      0        0 eth0",
                                 "10.1.0.0        10.0.0.1        255.255.0.0     UG    100    0        0 eth0",
                                 "10.9.9.9        10.0.0.1        255.255.255.255 UGH   100    0        0 eth0"}));
  }
  // Takes runner_ and the files as they are at the time of the call, so changes to either have to
  // come first.
  std::shared_ptr<Service> Make() {
    auto s = Service::New(MakeHost());
    EXPECT_TRUE(s);
    return *s;
  }
};

TEST_F(Nm, ConstructionAndOverview) {
  auto s = Make();
  // eth1 has no state file: counted as up; its route file is created empty.
  EXPECT_TRUE(fs::exists(P("/etc/sysconfig/network-scripts/route-eth1")));
  EXPECT_EQ(Mode("/etc/sysconfig/network-scripts/route-eth1"), 0644u);
  auto view = s->GetNetOverview();
  ASSERT_TRUE(view.IP.Config);
  EXPECT_EQ(view.IP.Config->at("eth0"), (IPConfig{"10.0.0.2", "255.255.255.0", "static", "10.0.0.1"}));
  EXPECT_EQ(view.IP.Config->at("eth1"), (IPConfig{"172.16.0.2", "255.255.0.0", "dhcp", ""}));
  EXPECT_EQ(view.IP.State.at("eth0").Mac, "52:54:00:aa:bb:00");
  EXPECT_EQ(*view.Dns.Config, (std::vector<std::string>{"10.0.0.53"}));
  EXPECT_EQ(view.Dns.State, *view.Dns.Config);
  // Config lists the one route in the route files, while State below counts all four rows of the
  // routing table.
  EXPECT_EQ(*view.Route.Config, (std::vector<RouteConfig>{{"10.0.0.1", "eth0", "255.255.0.0", "net", "10.1.0.0"}}));
  EXPECT_EQ(view.Route.Default, (RouteConfig{"10.0.0.1", "", "", "gw", ""}));
  EXPECT_EQ(view.Route.State.size(), 4u);
  auto intranet = s->GetDefaultIntranetCardInfo();
  EXPECT_EQ(intranet.Name, "eth0");
  // The address is the four bytes of the IPv4 entry, although the IPv6 one is listed first.
  EXPECT_EQ(intranet.NetIP, (std::vector<std::uint8_t>{10, 0, 0, 2}));
}

TEST_F(Nm, CardSettingsThroughNmcli) {
  auto s = Make();
  const auto start = runner_->Lines().size();
  NetworkConfig req;
  req.IP.Config = std::map<std::string, IPConfig>{{"eth0", {"10.0.0.3", "255.255.0.0", "none", "10.0.0.1"}},
                                                  {"eth1", {"", "", "dhcp", ""}}};
  // The empty entry is left out of the server list.
  req.Dns.Config = std::vector<std::string>{"10.0.0.53", "", "10.0.0.54"};
  req.Route.Default.Gateway = "172.16.0.1";
  auto r = s->UpdateNetConfig(req);
  EXPECT_EQ(r, (UpdateResult{true, true, false}));
  auto lines = runner_->Lines();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(start));
  // The order within a card matters because NetworkManager checks the profile at each change. A
  // manual method needs an address, so a static card gets its address before the method; a DHCP
  // card switches to auto first and only then clears gateway and address. The cards are brought up
  // after all changes are made, and the daemon restarts last.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "nmcli con mod eth0 ipv4.dns 10.0.0.53 10.0.0.54",
                       "nmcli con mod eth0 ipv4.addresses 10.0.0.3/16",
                       "nmcli con mod eth0 ipv4.gateway 10.0.0.1",
                       "nmcli con mod eth0 ipv4.method manual",
                       "nmcli con mod eth1 ipv4.dns 10.0.0.53 10.0.0.54",
                       "nmcli con mod eth1 ipv4.method auto",
                       "nmcli con mod eth1 ipv4.gateway ",
                       "nmcli con mod eth1 ipv4.addresses ",
                       // eth1's subnet holds it, but eth1 just went DHCP: only the static card takes it.
                       "nmcli con mod eth0 ipv4.gateway 172.16.0.1",
                       "nmcli c up eth0",
                       "nmcli c up eth1",
                       "systemctl restart NetworkManager",
                   }));
  // The server list is one argument.
  EXPECT_EQ(runner_->Calls()[start].args.back(), "10.0.0.53 10.0.0.54");
}

TEST_F(Nm, RefusedValuesFailTheirCard) {
  auto s = Make();
  struct Case {
    const char* what;
    IPConfig card;
    std::optional<std::vector<std::string>> dns;
  };
  const Case cases[] = {
      {"non-contiguous mask", {"10.0.0.3", "255.0.255.0", "static", ""}, std::nullopt},
      {"gateway text", {"10.0.0.3", "255.255.255.0", "static", "10.0.0.1 ipv4.method"}, std::nullopt},
      {"name server that is no IPv4", {"", "", "dhcp", ""}, std::vector<std::string>{"fe80::1"}},
  };
  for (const auto& c : cases) {
    protocal::IPConfigV2 v2;
    v2.Name = "eth0";
    v2.IPAddr = c.card.Address;
    v2.Netmask = c.card.Netmask;
    v2.Gateway = c.card.Gateway;
    v2.DHCPType = c.card.Type;
    EXPECT_FALSE(s->updateIpConfig(c.dns, v2)) << c.what;
  }
  protocal::IPConfigV2 unknown;
  unknown.Name = "eth9";
  unknown.DHCPType = "dhcp";
  // A card the service does not know is refused before nmcli runs, as the next check shows.
  EXPECT_FALSE(s->updateIpConfig(std::nullopt, unknown));
  EXPECT_FALSE(Ran("nmcli con mod eth9 ipv4.method auto"));
}

TEST_F(Nm, RoutesAreDeletedOnceThenAddedPerCard) {
  auto s = Make();
  toolstest::LogCapture logs;
  const auto start = runner_->Lines().size();
  NetworkConfig req;
  // The second route is of type host and has no mask; the third names a card the host lacks. That
  // one is skipped with a warning and does not fail the update.
  req.Route.Config = std::vector<RouteConfig>{{"10.0.0.1", "eth0", "255.255.0.0", "net", "10.2.0.0"},
                                              {"10.0.0.1", "eth0", "", "host", "10.8.8.8"},
                                              {"10.0.0.1", "eth5", "255.255.0.0", "net", "10.3.0.0"}};
  auto r = s->UpdateNetConfig(req);
  EXPECT_EQ(r, (UpdateResult{true, false, false}));  // no card: nothing restarted
  auto lines = runner_->Lines();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(start));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "route -n",
                       "route del -net 10.1.0.0 netmask 255.255.0.0",
                       "route del -host 10.9.9.9",
                       "route add -net 10.2.0.0 netmask 255.255.0.0 gw 10.0.0.1 dev eth0 metric 100",
                       "route add -host 10.8.8.8 gw 10.0.0.1 dev eth0 metric 100",
                   }));
  EXPECT_TRUE(networktest::Has(logs.Messages("warning"), "unknwon net card :eth5"));
  EXPECT_EQ(Read("/etc/sysconfig/network-scripts/route-eth0"),
            "ADDRESS0=10.2.0.0\nNETMASK0=255.255.0.0\nGATEWAY0=10.0.0.1\n\n"
            "ADDRESS1=10.8.8.8\nNETMASK1=255.255.255.255\nGATEWAY1=10.0.0.1\n\n");
  EXPECT_EQ(Read("/etc/sysconfig/network-scripts/route-eth1"), "");
}

TEST_F(Nm, FailedAddKeepsTheRouteFile) {
  auto s = Make();
  // The deletions succeed and only this add fails.
  runner_->OnOutput("route add -net 10.2.0.0 netmask 255.255.0.0 gw 10.0.0.1 dev eth0 metric 100", "", 7,
                    "SIOCADDRT: Network is unreachable\n");
  NetworkConfig req;
  req.Route.Config = std::vector<RouteConfig>{{"10.0.0.1", "eth0", "255.255.0.0", "net", "10.2.0.0"}};
  EXPECT_EQ(s->UpdateNetConfig(req), (UpdateResult{false, false, false}));
  // The file still has the old route: it is not rewritten with a route that the system refused.
  EXPECT_EQ(Read("/etc/sysconfig/network-scripts/route-eth0"),
            "ADDRESS0=10.1.0.0\nNETMASK0=255.255.0.0\nGATEWAY0=10.0.0.1\n");

  runner_ = std::make_shared<testsupport::RecordingRunner>();
  runner_->OnOutput("route -n", "", 1);  // the deletion fails: nothing added
  s = Make();
  EXPECT_EQ(s->UpdateNetConfig(req), (UpdateResult{false, false, false}));
  // The single line also shows that building the service ran no command of its own.
  EXPECT_EQ(runner_->Lines(), (std::vector<std::string>{"route -n"}));
}

TEST_F(Nm, RestartFlags) {
  auto s = Make();
  NetworkConfig req;
  req.IP.Config = std::map<std::string, IPConfig>{{"eth0", {"", "", "dhcp", ""}}, {"eth1", {"", "", "dhcp", ""}}};
  // Both cards are modified, but eth1 does not come up. That alone clears the second flag,
  // although NetworkManager is still restarted.
  runner_->OnOutput("nmcli c up eth1", "", 4, "Error: Connection activation failed.\n");
  EXPECT_EQ(s->UpdateNetConfig(req), (UpdateResult{true, false, false}));
  EXPECT_TRUE(Ran("systemctl restart NetworkManager"));

  runner_ = std::make_shared<testsupport::RecordingRunner>();
  // Here both cards come up and the restart of the daemon fails, with the same flags as a result.
  runner_->OnOutput("systemctl restart NetworkManager", "", 1);
  s = Make();
  EXPECT_EQ(s->UpdateNetConfig(req), (UpdateResult{true, false, false}));

  runner_ = std::make_shared<testsupport::RecordingRunner>();
  // A card whose settings fail is not brought up and clears the first flag. The other card goes
  // on, and since its restart works the second flag stays true.
  runner_->OnOutput("nmcli con mod eth1 ipv4.method auto", "", 10, "Error: unknown connection 'eth1'.\n");
  s = Make();
  EXPECT_EQ(s->UpdateNetConfig(req), (UpdateResult{false, true, false}));  // eth0 alone restarted
  EXPECT_FALSE(Ran("nmcli c up eth1"));
}

TEST_F(Nm, DefaultGatewayGoesToAStaticCardOfTheRequest) {
  struct Case {
    const char* what;
    std::map<std::string, IPConfig> cards;
    std::string gateway;
    std::string want;  // the nmcli line; empty: none, and the update is not written
  };
  const Case cases[] = {
      {"the static card whose subnet holds it",
       {{"eth0", {"10.0.0.3", "255.255.255.0", "static", ""}}, {"eth1", {"172.16.0.3", "255.255.0.0", "none", ""}}},
       "172.16.0.1",
       "nmcli con mod eth1 ipv4.gateway 172.16.0.1"},
      {"no subnet holds it: the first static card",
       {{"eth0", {"", "", "dhcp", ""}}, {"eth1", {"172.16.0.3", "255.255.0.0", "static", ""}}},
       "10.0.0.1",
       "nmcli con mod eth1 ipv4.gateway 10.0.0.1"},
      {"every card goes DHCP", {{"eth0", {"", "", "dhcp", ""}}, {"eth1", {"", "", "dhcp", ""}}}, "10.0.0.1", ""},
  };
  for (const auto& c : cases) {
    // A new runner for each case keeps the lines of earlier cases out of the count.
    runner_ = std::make_shared<testsupport::RecordingRunner>();
    auto s = Make();
    NetworkConfig req;
    req.IP.Config = c.cards;
    req.Route.Default.Gateway = c.gateway;
    EXPECT_EQ(s->UpdateNetConfig(req).Written, !c.want.empty()) << c.what;
    std::vector<std::string> set;
    for (const auto& l : runner_->Lines()) {
      // The gateway is part of the search text because a DHCP card also gets an ipv4.gateway line,
      // with an empty value to clear it.
      if (l.find("ipv4.gateway " + c.gateway) != std::string::npos) set.push_back(l);
    }
    EXPECT_EQ(set, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want}) << c.what;
  }
}

TEST_F(Nm, RebootAndGatewayWithoutCards) {
  auto s = Make();
  const auto before = runner_->Lines().size();
  NetworkConfig req;
  req.Reboot = true;
  req.Route.Default.Gateway = "10.0.0.1";
  // With no card in the request nothing can take the gateway, so the first flag is false. The
  // reboot replaces the restart: the second flag is true without any command, and the third passes
  // the request on to the caller.
  EXPECT_EQ(s->UpdateNetConfig(req), (UpdateResult{false, true, true}));
  EXPECT_EQ(runner_->Lines().size(), before);
}

TEST_F(Nm, RouteFileThatCannotBeCreatedFailsTheConstruction) {
  fs::remove_all(P("/etc/sysconfig"));
  // A plain file where a directory is needed makes creating the route files fail even for root.
  Write("/etc/sysconfig", "not a directory");
  auto s = Service::New(MakeHost());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrBackendInit));
}

}  // namespace
