/*
 * These tests cover the ifupdown backend in two layers. The parsers and the builder of the
 * interfaces text run on literal strings, and the Service runs on a file tree under a fixture
 * root, with commands answered by a recording runner. Service::New also reconciles the name
 * servers into the resolver files, so tests that build through it call WaitBackground before they
 * look at those files. Tests of one method build the Service directly with make_shared, which
 * leaves the fixture's files as SetUp wrote them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "fixture.h"
#include "internal/network/networking/service.h"

namespace {

using namespace internal::network;
using namespace internal::network::networking;
using protocal::IPConfig;
using protocal::NetworkConfig;
namespace fs = std::filesystem;

// The order of the stanzas matters. eth0.100 stands before eth0, so a lookup by prefix would give
// eth0 the wrong address. Several stanzas follow each other with no blank line, so a stanza has to
// end at the next head, not at an empty line. The eth1 head lacks its method word.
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

// Older ifconfig layout, with "inet addr:" and "Mask:" labels where newer releases print "inet"
// and "netmask".
constexpr const char* kIfconfigOld =
    "eth0      Link encap:Ethernet  HWaddr 52:54:00:aa:bb:00\n"
    "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0\n"
    "          inet6 addr: fe80::5054:ff:feaa:bb00/64 Scope:Link\n"
    "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n";

TEST(IfupdownParse, CardStanzas) {
  toolstest::LogCapture logs;
  auto lines = InterfacesLines(kInterfacesFile);
  EXPECT_EQ(ParseCardConfig("eth0", lines), (IPConfig{"192.168.1.20", "255.255.255.0", "static", "192.168.1.1"}));
  // The gateway stays empty although eth0's stanza, right below with no blank line between, has
  // one.
  EXPECT_EQ(ParseCardConfig("eth0.100", lines), (IPConfig{"10.100.0.2", "255.255.255.0", "static", ""}));
  EXPECT_EQ(ParseCardConfig("eth1", lines), IPConfig{});  // three-word head
  EXPECT_TRUE(networktest::Has(logs.Messages("error"),
                               "[NETWORK] read ip config for eth1 failed, items number is not four (iface eth1 inet)"));
  // The dns-nameservers line in this stanza has no place in IPConfig, so only the method comes
  // back.
  EXPECT_EQ(ParseCardConfig("eth2", lines), (IPConfig{"", "", "dhcp", ""}));
  // A mere prefix of the card names must match no stanza.
  EXPECT_EQ(ParseCardConfig("eth", lines), IPConfig{});
  // Servers are collected over the whole text, across stanzas and in file order, not for one card.
  EXPECT_EQ(ReadDnsFromOutput("dns-nameservers", kInterfacesFile),
            (std::vector<std::string>{"10.0.0.53", "10.0.0.54", "10.0.0.55"}));
  // Indented lines and several servers on one line count; a keyword behind # does not.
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
      // Host cards whose names a shell would read as commands are left out.
      {"e$(reboot)", {"", "", "dhcp", ""}},
      {"e;reboot", {"10.5.5.5", "255.0.0.0", "static", ""}},
  };
  // The host list is in reverse order, yet the stanzas come out sorted by name. wlan0 is on the
  // host but not in the map, so it gets no stanza.
  std::vector<std::string> host{"eth3", "eth2", "eth1", "eth0", "wlan0", "e$(reboot)", "e;reboot"};
  // The DNS keyword is matched in either case, and "bad;x" is dropped because it is no address.
  // The spaces around eth0's gateway are trimmed. The blank line after a static stanza comes with
  // its gateway line, so eth2, which has none, runs straight into "auto eth3". The last argument
  // turns the leading source line on.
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
    // Left empty so that the reconcile has to find its servers elsewhere: one in the live file
    // above, the others in the interfaces file.
    Write("/etc/resolvconf/resolv.conf.d/base", "");
    Write("/etc/resolv.conf", "");
    Write("/etc/network/if-up.d/morvale-route", "#!/bin/sh -e\n\nroute add default gw 192.168.1.1 || :\n");
    runner_->OnOutput("ifconfig eth0", kIfconfigOld);
    runner_->OnOutput(
        "route -n",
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
  // State shows what the file under /run holds, which the reconcile did not change, while Config
  // shows the two configured servers.
  EXPECT_EQ(view.Dns.State, (std::vector<std::string>{"10.0.0.53"}));
}

TEST_F(Ifupdown, ServersGoThroughTheResolvConfLink) {
  fs::remove(P("/etc/resolv.conf"));
  // The target is relative so that it resolves inside the fixture root; an absolute one would lead
  // to the real /run of the machine running the tests.
  fs::create_symlink("../run/resolvconf/resolv.conf", P("/etc/resolv.conf"));
  auto s = std::make_shared<Service>(MakeHost());
  // The host name is dropped and the address alone is written.
  EXPECT_TRUE(s->updateDns({"10.0.0.7", "dns.example"}));
  // The write has to land in the link's target. Renaming a new file over the link itself would
  // turn it into a plain file.
  EXPECT_TRUE(fs::is_symlink(P("/etc/resolv.conf")));
  EXPECT_EQ(Read("/run/resolvconf/resolv.conf"), "nameserver 10.0.0.7\n");
  EXPECT_EQ(Read("/etc/resolvconf/resolv.conf.d/base"), "nameserver 10.0.0.7\n");
  // With no usable server left the update fails and keeps the old list, rather than emptying the
  // resolver files.
  EXPECT_FALSE(s->updateDns({"dns.example"}));
  EXPECT_EQ(Read("/etc/resolvconf/resolv.conf.d/base"), "nameserver 10.0.0.7\n");
}

TEST_F(Ifupdown, UpdateRewritesInterfacesWithBackup) {
  auto s = Service::New(MakeHost());
  ASSERT_TRUE(s);
  (*s)->WaitBackground();
  // The systemctl restart fails, which makes the service fall back to the init.d script.
  runner_->OnOutput("/bin/systemctl restart networking", "", 1);
  NetworkConfig req;
  // eth7 is not on the host, so it gets no stanza and does not fail the update.
  req.IP.Config = std::map<std::string, IPConfig>{{"eth0", {"192.168.1.21", "255.255.255.0", "static", "192.168.1.1"}},
                                                  {"eth7", {"10.7.7.7", "255.0.0.0", "static", ""}}};
  auto r = (*s)->UpdateNetConfig(req);
  (*s)->WaitBackground();
  EXPECT_EQ(r, (UpdateResult{true, true, false}));  // the init.d script restarted it
  EXPECT_TRUE(Ran("/etc/init.d/networking restart"));
  EXPECT_EQ(Read("/etc/network/interfaces.bak"), kInterfacesFile);
  // The cards of the request replace the whole file: eth0.100 and eth2, which it does not name,
  // are gone. The server line takes all three servers of the old file, without the limit of two
  // that the reconcile applies.
  EXPECT_EQ(Read("/etc/network/interfaces"),
            "auto lo\niface lo inet loopback\n\n"
            "auto eth0\n"
            "iface eth0 inet static\n"
            "    address 192.168.1.21\n"
            "    netmask 255.255.255.0\n"
            "    dns-nameservers 10.0.0.53 10.0.0.54 10.0.0.55\n"
            "    gateway 192.168.1.1\n\n"
            "\n");

  // Now both ways to restart fail. The text is still written, so only the second flag turns false.
  runner_->OnOutput("/etc/init.d/networking restart", "", 1);
  NetworkConfig none;
  EXPECT_EQ((*s)->UpdateNetConfig(none), (UpdateResult{true, false, false}));
  (*s)->WaitBackground();
}

TEST_F(Ifupdown, FailedBackupLeavesTheFileAlone) {
  auto s = std::make_shared<Service>(MakeHost());
  // A directory under the backup's name makes the write fail even for root, which a mode without
  // write permission would not.
  fs::create_directories(P("/etc/network/interfaces.bak"));  // cannot be written
  EXPECT_FALSE(s->writeNetworkInterfaces16("auto lo\n"));
  EXPECT_EQ(Read("/etc/network/interfaces"), kInterfacesFile);
}

// The inode and modification time of a file, to see whether it was rewritten.
struct Stamp {
  // Both fields are needed: replacing a file by rename gives it a new inode, while writing in
  // place keeps the inode and moves the time.
  ino_t inode = 0;
  timespec mtime{};
  bool operator==(const Stamp& o) const {
    return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
  // GoogleTest finds this by argument-dependent lookup and uses it in failure messages in place of
  // a raw byte dump.
  friend void PrintTo(const Stamp& s, std::ostream* os) {
    *os << "inode " << s.inode << ", mtime " << s.mtime.tv_sec << "." << s.mtime.tv_nsec;
  }
};
Stamp StampOf(const fs::path& p) {
  struct stat st {};
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in void
  // functions.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_mtim};
}
// Moves the file's modification time into the past, so that a rewrite shows
// even on a file system with coarse timestamps.
void Age(const fs::path& p) {
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST_F(Ifupdown, ReadsLeaveUnchangedResolverFilesAlone) {
  auto first = Service::New(MakeHost());
  ASSERT_TRUE(first) << first.error().Text();
  (*first)->WaitBackground();
  const std::string servers = "nameserver 10.0.0.53\nnameserver 10.0.0.54\n";
  ASSERT_EQ(Read("/etc/resolv.conf"), servers);
  const std::vector<std::string> files{"/etc/resolv.conf", "/etc/resolvconf/resolv.conf.d/base"};
  std::vector<Stamp> before;
  for (const auto& f : files) {
    // Aging comes before the stamp; the other way round, the aging itself would look like a
    // rewrite.
    Age(P(f));
    before.push_back(StampOf(P(f)));
  }
  // Each GET /networks builds a backend, whose reconcile finds the same servers.
  auto second = Service::New(MakeHost());
  ASSERT_TRUE(second) << second.error().Text();
  (*second)->GetNetOverview();
  (*second)->WaitBackground();
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(StampOf(P(files[i])), before[i]) << files[i];
    EXPECT_EQ(Read(files[i]), servers) << files[i];
  }
  // A change still replaces both.
  auto s = *second;
  EXPECT_TRUE(s->updateDns({"10.0.0.7"}));
  EXPECT_EQ(Read("/etc/resolv.conf"), "nameserver 10.0.0.7\n");
  EXPECT_EQ(Read("/etc/resolvconf/resolv.conf.d/base"), "nameserver 10.0.0.7\n");
}

TEST_F(Ifupdown, FailedWriteLeavesTheInterfacesFileUntouched) {
  auto s = std::make_shared<Service>(MakeHost());
  Age(P("/etc/network/interfaces"));
  const Stamp before = StampOf(P("/etc/network/interfaces"));
  // A file-size limit makes the new, longer text fail to write (a full disk
  // would do the same), while the shorter backup copy still fits.
  const std::string longer = "auto lo\niface lo inet loopback\n" + std::string(8192, '#') + "\n";
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with
  // EFBIG, which the service can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so the old value can be put back without privileges. It lies
  // between the roughly 500 bytes of the backup and the more than 8192 of the new text.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and the handler are restored, so that the
  // limit does not reach the test's own output.
  const bool written = s->writeNetworkInterfaces16(longer);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written);
  EXPECT_EQ(Read("/etc/network/interfaces"), kInterfacesFile);
  // Equal text alone could also mean that the file was damaged and then restored from the backup;
  // the stamp rules that out.
  EXPECT_EQ(StampOf(P("/etc/network/interfaces")), before);
}

TEST_F(Ifupdown, ReadsOldIfconfigFormat) {
  auto s = std::make_shared<Service>(MakeHost());
  EXPECT_EQ(s->getIpState16("eth0"), (protocal::IPStateView{"192.168.1.20", "52:54:00:aa:bb:00", "255.255.255.0"}));
  // An unknown card gives an empty view, not an error.
  EXPECT_EQ(s->getIpState16("eth9"), protocal::IPStateView{});  // no MAC file
}

}  // namespace
