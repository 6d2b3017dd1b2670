#include "internal/network/networking/service.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace internal::network;
using namespace internal::network::networking;
using protocal::IPConfig;
using protocal::NetworkConfig;
namespace fs = std::filesystem;

constexpr const char* kInterfacesFile =
    "# interfaces(5) file used by ifup(8) and ifdown(8)\n"
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "auto eth0.100\n"
    "iface eth0.100 inet static\n"
    "    address 10.100.0.2\n"
    "    netmask 255.255.255.0\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "    address 192.168.1.20\n"
    "    netmask 255.255.255.0\n"
    "    gateway 192.168.1.1\n"
    "    dns-nameservers 10.0.0.53 10.0.0.54\n"
    "\n"
    "auto eth1\n"
    "iface eth1 inet\n"
    "    address 10.1.1.1\n"
    "iface eth2 inet dhcp\n"
    "  dns-nameservers 10.0.0.55\n";

constexpr const char* kIfconfigOld =
    "eth0      Link encap:Ethernet  HWaddr 52:54:00:aa:bb:00\n"
    "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0\n"
    "          inet6 addr: fe80::5054:ff:feaa:bb00/64 Scope:Link\n"
    "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n";

TEST(IfupdownParse, CardStanzas) {
  toolstest::LogCapture logs;
  auto lines = InterfacesLines(kInterfacesFile);
  EXPECT_EQ(ParseCardConfig("eth0", lines), (IPConfig{"192.168.1.20", "255.255.255.0", "static", "192.168.1.1"}));
  EXPECT_EQ(ParseCardConfig("eth0.100", lines), (IPConfig{"10.100.0.2", "255.255.255.0", "static", ""}));
  EXPECT_EQ(ParseCardConfig("eth1", lines), IPConfig{});  // three-word head
  EXPECT_TRUE(networktest::Has(logs.Messages("error"),
                               "[NETWORK] read ip config for eth1 failed, items number is not four (iface eth1 inet)"));
  EXPECT_EQ(ParseCardConfig("eth2", lines), (IPConfig{"", "", "dhcp", ""}));
  EXPECT_EQ(ParseCardConfig("eth", lines), IPConfig{});
  EXPECT_EQ(ReadDnsFromOutput("dns-nameservers", kInterfacesFile),
            (std::vector<std::string>{"10.0.0.53", "10.0.0.54", "10.0.0.55"}));
  EXPECT_EQ(ReadDnsFromOutput("nameserver", "nameserver 1.1.1.1\n  nameserver 8.8.8.8 8.8.4.4\n#nameserver 9.9.9.9\n"),
            (std::vector<std::string>{"1.1.1.1", "8.8.8.8", "8.8.4.4"}));
}

TEST(IfupdownParse, InterfacesText) {
  std::map<std::string, IPConfig> cards{
      {"eth0", {"192.168.1.30", "255.255.255.0", "static", " 192.168.1.1 "}},
      {"eth1", {"10.1.1.1", "255.0.255.0", "static", "10.0.0.1"}},  // non-contiguous: dhcp
      {"eth2", {"10.2.2.2", "255.0.0.0", "static", "10.02.0.1"}},   // not canonical: no gateway line
      {"eth3", {"", "", "dhcp", ""}},
      {"eth9", {"10.9.9.9", "255.0.0.0", "static", ""}},  // the host lacks it
  };
  std::vector<std::string> host{"eth3", "eth2", "eth1", "eth0", "wlan0"};
  EXPECT_EQ(CreateNetworkInterfacesContent(cards, host, "DNS-NAMESERVERS 10.0.0.53 bad;x\n", true),
            "source /etc/network/interfaces.d/*\n\n"
            "auto lo\niface lo inet loopback\n\n"
            "auto eth0\n"
            "iface eth0 inet static\n"
            "    address 192.168.1.30\n"
            "    netmask 255.255.255.0\n"
            "    dns-nameservers 10.0.0.53\n"
            "    gateway 192.168.1.1\n\n"
            "auto eth1\n"
            "iface eth1 inet dhcp\n\n"
            "auto eth2\n"
            "iface eth2 inet static\n"
            "    address 10.2.2.2\n"
            "    netmask 255.0.0.0\n"
            "    dns-nameservers 10.0.0.53\n"
            "auto eth3\n"
            "iface eth3 inet dhcp\n\n"
            "\n");
  EXPECT_EQ(CreateNetworkInterfacesContent({}, host, "", false), "auto lo\niface lo inet loopback\n\n\n");
}

class Ifupdown : public networktest::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    AddCard("eth0", "52:54:00:aa:bb:00", "up");
    AddCard("eth1", "52:54:00:aa:bb:01", "down");
    AddCard("eth2", "52:54:00:aa:bb:02", "up");
    Write("/etc/network/interfaces", kInterfacesFile);
    Write("/run/resolvconf/resolv.conf", "nameserver 10.0.0.53\n");
    Write("/etc/resolvconf/resolv.conf.d/base", "");
    Write("/etc/resolv.conf", "");
    Write("/etc/network/if-up.d/morvale-route", "#!/bin/sh -e\n\nroute add default gw 192.168.1.1 || :\n");
    runner_->OnOutput("ifconfig eth0", kIfconfigOld);
    runner_->OnOutput("route -n",
                      networktest::RouteTable({"0.0.0.0         192.168.1.1     0.0.0.0         UG    0      0        0 eth0"}));
  }
};

TEST_F(Ifupdown, ConstructionAndOverview) {
  auto s = Service::New(MakeHost());
  ASSERT_TRUE(s) << s.error().Text();
  (*s)->WaitBackground();
  auto view = (*s)->GetNetOverview();
  EXPECT_EQ(view.IP.State["eth0"], (protocal::IPStateView{"192.168.1.20", "52:54:00:aa:bb:00", "255.255.255.0"}));
  ASSERT_TRUE(view.IP.Config);
  EXPECT_EQ(view.IP.Config->size(), 2u);  // eth1 is down
  EXPECT_EQ(view.IP.Config->at("eth2").Type, "dhcp");
  // The reconcile took the live server, then the interfaces file's (the base
  // had none), two at most, into both resolver files.
  EXPECT_EQ(Read("/etc/resolvconf/resolv.conf.d/base"), "nameserver 10.0.0.53\nnameserver 10.0.0.54\n");
  EXPECT_EQ(Read("/etc/resolv.conf"), "nameserver 10.0.0.53\nnameserver 10.0.0.54\n");
  EXPECT_EQ(*view.Dns.Config, (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
  EXPECT_EQ(view.Dns.State, (std::vector<std::string>{"10.0.0.53"}));
}

TEST_F(Ifupdown, ServersGoThroughTheResolvConfLink) {
  fs::remove(P("/etc/resolv.conf"));
  fs::create_symlink("../run/resolvconf/resolv.conf", P("/etc/resolv.conf"));
  auto s = std::make_shared<Service>(MakeHost());
  EXPECT_TRUE(s->updateDns({"10.0.0.7", "dns.example"}));
  EXPECT_TRUE(fs::is_symlink(P("/etc/resolv.conf")));
  EXPECT_EQ(Read("/run/resolvconf/resolv.conf"), "nameserver 10.0.0.7\n");
  EXPECT_EQ(Read("/etc/resolvconf/resolv.conf.d/base"), "nameserver 10.0.0.7\n");
  EXPECT_FALSE(s->updateDns({"dns.example"}));
  EXPECT_EQ(Read("/etc/resolvconf/resolv.conf.d/base"), "nameserver 10.0.0.7\n");
}

TEST_F(Ifupdown, UpdateRewritesInterfacesWithBackup) {
  auto s = Service::New(MakeHost());
  ASSERT_TRUE(s);
  (*s)->WaitBackground();
  runner_->OnOutput("/bin/systemctl restart networking", "", 1);
  NetworkConfig req;
  req.IP.Config = std::map<std::string, IPConfig>{{"eth0", {"192.168.1.21", "255.255.255.0", "static", "192.168.1.1"}},
                                                  {"eth7", {"10.7.7.7", "255.0.0.0", "static", ""}}};
  auto r = (*s)->UpdateNetConfig(req);
  (*s)->WaitBackground();
  EXPECT_EQ(r, (UpdateResult{true, true, false}));  // the init.d script restarted it
  EXPECT_TRUE(Ran("/etc/init.d/networking restart"));
  EXPECT_EQ(Read("/etc/network/interfaces.bak"), kInterfacesFile);
  EXPECT_EQ(Read("/etc/network/interfaces"),
            "auto lo\niface lo inet loopback\n\n"
            "auto eth0\n"
            "iface eth0 inet static\n"
            "    address 192.168.1.21\n"
            "    netmask 255.255.255.0\n"
            "    dns-nameservers 10.0.0.53 10.0.0.54 10.0.0.55\n"
            "    gateway 192.168.1.1\n\n"
            "\n");

  runner_->OnOutput("/etc/init.d/networking restart", "", 1);
  NetworkConfig none;
  EXPECT_EQ((*s)->UpdateNetConfig(none), (UpdateResult{true, false, false}));
  (*s)->WaitBackground();
}

TEST_F(Ifupdown, FailedBackupLeavesTheFileAlone) {
  auto s = std::make_shared<Service>(MakeHost());
  fs::create_directories(P("/etc/network/interfaces.bak"));  // cannot be written
  EXPECT_FALSE(s->writeNetworkInterfaces16("auto lo\n"));
  EXPECT_EQ(Read("/etc/network/interfaces"), kInterfacesFile);
}

TEST_F(Ifupdown, ReadsOldIfconfigFormat) {
  auto s = std::make_shared<Service>(MakeHost());
  EXPECT_EQ(s->getIpState16("eth0"), (protocal::IPStateView{"192.168.1.20", "52:54:00:aa:bb:00", "255.255.255.0"}));
  EXPECT_EQ(s->getIpState16("eth9"), protocal::IPStateView{});  // no MAC file
}

}  // namespace
