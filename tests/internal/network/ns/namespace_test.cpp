// The backends against the real tools, inside namespaces this test runs in
// (unshare -n -m): veth cards, a fresh sysfs and a copy of /etc.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/tools/command.h"
#include "internal/network/netplan/service.h"
#include "internal/network/networking/service.h"
#include "internal/network/service.h"

namespace {

namespace fs = std::filesystem;
using namespace internal::network;
using protocal::IPConfig;
using protocal::NetworkConfig;
using protocal::RouteConfig;

// Identifies a namespace by the target text of its /proc link: two processes share one exactly
// when the texts match. An unreadable link gives an empty string instead of an exception.
std::string Ns(const char* kind, const std::string& pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + pid + "/ns/" + kind, ec).string();
}

// A file that cannot be opened reads as empty text, so its absence surfaces as a failed comparison
// in the caller, not as an exception.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs a program; its output, or a test failure.
std::string Exec(const std::string& program, const std::vector<std::string>& args) {
  framework::tools::SystemRunner runner;
  auto r = runner.Run(program, args, framework::tools::OutputMode::kMerged);
  if (!r) {
    ADD_FAILURE() << program << ": " << r.error().Text();
    return "";
  }
  // Both failures are non-fatal: a program that could not be run yields empty text, one that ran
  // and failed still hands back its output, and the calling test goes on.
  if (!r->Success()) ADD_FAILURE() << program << " " << r->StatusText() << ": " << r->out;
  return r->out;
}

// The prefix has to repeat the column padding of "route -n" exactly, which is why the expected
// rows carry runs of spaces.
bool HasLine(const std::string& table, const std::string& prefix) {
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// Cards, addresses and mounts are set up once and shared by the tests, so routes and files one
// test leaves are there for the next. A setup problem is stored in setup_error_ and reported by
// SetUp for each test.
class Namespace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Never on the host's own network or /etc.
    if (Ns("net", "self") == Ns("net", "1") || Ns("mnt", "self") == Ns("mnt", "1")) {
      setup_error_ = "not in network and mount namespaces of its own: run through \"unshare -n -m\" as root";
      return;
    }
    // Set only after the namespace check, since TearDownTestSuite takes a non-empty tmp_ as leave
    // to unmount /etc and /run.
    tmp_ = fs::temp_directory_path() / ("network_ns_test_" + std::to_string(::getpid()));
    fs::create_directories(tmp_);
    // A fresh sysfs shows this namespace's cards; a tmpfs on /run keeps the
    // tools' state files (ifup's, resolvconf's) off the host's /run.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0 || ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
      // errno is from the first call refused, as || stops there. The order counts: / is made
      // private first so that the later mounts do not propagate out of this mount namespace.
      setup_error_ = std::string("mount of a fresh sysfs or /run refused: ") + std::strerror(errno);
      return;
    }
    std::error_code ec;
    // Copied before the bind hides the original. Links are copied as links, so a relative one such
    // as ../usr/lib/os-release resolves again once the copy sits at /etc.
    fs::copy("/etc", tmp_ / "etc", fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec || ::mount((tmp_ / "etc").c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
      setup_error_ = "cannot bind a copy of /etc over /etc: " + (ec ? ec.message() : std::strerror(errno));
      return;
    }
    Exec("ip", {"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    Exec("ip", {"link", "add", "v2", "type", "veth", "peer", "name", "v3"});
    // A veth end has carrier only while its peer is up too, so both ends of each pair are raised.
    for (const char* card : {"v0", "v1", "v2", "v3"}) Exec("ip", {"link", "set", card, "up"});
    Exec("ip", {"addr", "add", "192.168.1.10/24", "dev", "v0"});
    Exec("ip", {"addr", "add", "10.30.0.2/24", "dev", "v1"});
    // The copy of /etc may bring a script along; the netplan test needs it absent to see a new one
    // created and run.
    fs::remove_all("/etc/network/if-up.d/morvale-route");
  }
  static void TearDownTestSuite() {
    if (!tmp_.empty()) {
      ::umount("/etc");
      ::umount("/run");
      fs::remove_all(tmp_);
    }
  }
  // A fatal failure here keeps the test body from running, so no backend starts after a failed
  // setup.
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  static inline fs::path tmp_;
  static inline std::string setup_error_;
};

TEST_F(Namespace, ThisDebianHostIsUnsupported) {
  auto s = NewService();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrUnsupportedSystem));
  auto release = Read("/etc/os-release");
  // The exact text, odd spelling included, holds the system's name and version, so it is compared
  // on Debian 12 only; elsewhere the error kind is enough.
  if (release.find("ID=debian") != std::string::npos && release.find("VERSION_ID=\"12\"") != std::string::npos) {
    EXPECT_EQ(s.error().Text(), "un support system name:Debian GNU/Linux ver:12 name:debian");
  }
}

TEST_F(Namespace, NetplanWithRealRoutesAndNetplanGenerate) {
  Write("/etc/netplan/01-test.yaml",
        "network:\n  version: 2\n  ethernets:\n    v0:\n      addresses: [192.168.1.10/24]\n");
  ::chmod("/etc/netplan/01-test.yaml", 0600);
  Write("/etc/systemd/resolved.conf", "[Resolve]\n#DNS=\n#FallbackDNS=\n");
  auto built = netplan::Service::New();
  ASSERT_TRUE(built) << built.error().Text();
  auto s = *built;
  s->WaitBackground();

  // A new script, run, and the fallback gateway installed and stored.
  struct stat st {};
  ASSERT_EQ(::stat("/etc/network/if-up.d/morvale-route", &st), 0);
  // 0655 withholds execute from the owner, yet root can run the script, since one execute bit of
  // any class is enough for root.
  EXPECT_EQ(st.st_mode & 07777, 0655u);
  EXPECT_TRUE(HasLine(Exec("route", {"-n"}), "0.0.0.0         192.168.1.1"));
  EXPECT_NE(Read("/etc/network/if-up.d/morvale-route").find("route add default gw 192.168.1.1 || :\n"),
            std::string::npos);
  EXPECT_EQ(s->GetCardInfo("v0").Address, "192.168.1.10");

  // Put in beforehand so that the third requested route is answered with "File exists".
  Exec("route", {"add", "-net", "10.50.0.0", "netmask", "255.255.0.0", "gw", "192.168.1.254"});
  NetworkConfig req;
  req.Route.Config = std::vector<RouteConfig>{
      {"192.168.1.254", "", "255.255.0.0", "net", "10.20.0.9"},
      {"", "v1", "", "host", "10.40.0.9"},
      {"192.168.1.254", "", "255.255.0.0", "net", "10.50.0.0"},  // the kernel has it: "File exists"
      {"", "v9", "", "host", "10.60.0.9"},                       // no such card
  };
  req.Route.Default = {"192.168.1.2", "", "", "gw", ""};
  req.IP.Config = std::map<std::string, IPConfig>{{"v0", {"192.168.1.10", "255.255.255.0", "static", ""}},
                                                  {"v2", {"", "", "dhcp", ""}}};
  req.Reboot = true;
  // Success is reported although two of the four routes cannot be added; those are merely left out
  // of the script.
  EXPECT_EQ(s->UpdateNetConfig(req), (UpdateResult{true, true, true}));

  const std::string script = Read("/etc/network/if-up.d/morvale-route");
  EXPECT_EQ(script,
            "#!/bin/sh -e\n\n"
            "route add -net 10.20.0.0 netmask 255.255.0.0 gw 192.168.1.254 || :\n"
            "route add -host 10.40.0.9 dev v1 || :\n"
            "\n"
            "route add default gw 192.168.1.2 || :\n");
  auto table = Exec("route", {"-n"});
  EXPECT_TRUE(HasLine(table, "0.0.0.0         192.168.1.2"));
  EXPECT_TRUE(HasLine(table, "10.20.0.0       192.168.1.254"));
  EXPECT_TRUE(HasLine(table, "10.40.0.9       0.0.0.0         255.255.255.255 UH"));

  // The script restores what it holds when it runs, and "-e" stays harmless.
  Exec("route", {"del", "-net", "10.20.0.0", "netmask", "255.255.0.0"});
  // The host and default routes still exist, so their lines fail; "|| :" turns that into status 0,
  // which lets "sh -e" run to the end and Exec see success.
  Exec("/etc/network/if-up.d/morvale-route", {});
  EXPECT_TRUE(HasLine(Exec("route", {"-n"}), "10.20.0.0       192.168.1.254"));

  // netplan reads what was written.
  fs::path gen = tmp_ / "generate";
  fs::create_directories(gen / "etc/netplan");
  fs::copy_file("/etc/netplan/01-test.yaml", gen / "etc/netplan/01-test.yaml");
  // With --root-dir netplan reads and writes below gen, so the namespace's own /run gets no
  // generated files.
  Exec("netplan", {"generate", "--root-dir", gen.string()});
  auto v0 = Read(gen / "run/systemd/network/10-netplan-v0.network");
  EXPECT_NE(v0.find("Address=192.168.1.10/24"), std::string::npos) << v0;
  // v0 was given no gateway of its own; this one is the requested default route, which lies in
  // v0's subnet.
  EXPECT_NE(v0.find("Gateway=192.168.1.2"), std::string::npos) << v0;
  // Nothing in the request, the first YAML or resolved.conf names a DNS server; the backend adds
  // this one.
  EXPECT_NE(v0.find("DNS=166.111.8.28"), std::string::npos) << v0;
  auto v2 = Read(gen / "run/systemd/network/10-netplan-v2.network");
  EXPECT_NE(v2.find("DHCP=yes"), std::string::npos) << v2;
}

TEST_F(Namespace, IfupdownFileReadByIfqueryAndIfup) {
  Write("/etc/network/interfaces", "auto lo\niface lo inet loopback\n");
  Write("/run/resolvconf/resolv.conf", "nameserver 10.0.0.53\n");  // on the test's own /run
  fs::create_directories("/etc/resolvconf/resolv.conf.d");
  auto built = networking::Service::New();
  ASSERT_TRUE(built) << built.error().Text();
  auto s = *built;
  s->WaitBackground();
  NetworkConfig req;
  req.IP.Config = std::map<std::string, IPConfig>{{"v2", {"10.70.0.5", "255.255.255.0", "static", ""}},
                                                  {"v3", {"10.80.0.5", "255.255.255.0", "static", "10.80.0.1"}}};
  req.Dns.Config = std::vector<std::string>{"10.0.0.54"};
  req.Reboot = true;
  EXPECT_EQ(s->UpdateNetConfig(req), (UpdateResult{true, true, true}));
  auto v3 = Exec("ifquery", {"-i", "/etc/network/interfaces", "v3"});
  EXPECT_NE(v3.find("address: 10.80.0.5"), std::string::npos) << v3;
  EXPECT_NE(v3.find("gateway: 10.80.0.1"), std::string::npos) << v3;
  EXPECT_NE(v3.find("dns-nameservers: 10.0.0.54"), std::string::npos) << v3;
  // The state directory under tmp_ starts out empty, so ifup does not take v2 for already
  // configured.
  Exec("ifup", {"-i", "/etc/network/interfaces", "--state-dir", (tmp_ / "ifstate").string(), "v2"});
  EXPECT_NE(Exec("ip", {"addr", "show", "v2"}).find("inet 10.70.0.5/24"), std::string::npos);
  EXPECT_EQ(Read("/etc/resolvconf/resolv.conf.d/base"), "nameserver 10.0.0.54\n");
}

}  // namespace
