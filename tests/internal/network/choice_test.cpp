/*
 * Checks which network backend NewService picks from the name and version in os-release. One test
 * walks a table of releases, rewriting that file under the temporary root and asking for a service
 * each time. A supported release must give exactly one of the three backend types; the rest must
 * give an error and one message at panic level.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "internal/network/netplan/service.h"
#include "internal/network/networking/service.h"
#include "internal/network/nm/service.h"
#include "internal/network/service.h"

namespace {

using namespace internal::network;
namespace fs = std::filesystem;

class Choice : public networktest::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Files for all the backends are laid out together, so the choice can't follow from which of
    // them exist, only from the release.
    Write("/etc/network/interfaces", "auto lo\niface lo inet loopback\n");
    Write("/etc/systemd/resolved.conf", "[Resolve]\n");
    fs::create_directories(P("/etc/netplan"));
    fs::create_directories(P("/sys/class/net"));
    fs::create_directories(P("/etc/sysconfig/network-scripts"));
  }
};

TEST_F(Choice, BackendFollowsTheRelease) {
  enum Kind { kNetplan, kIfupdown, kNm, kNone };
  struct Case {
    std::string release;
    Kind want;
    std::string panic;
  };
  // The name is matched without regard to case. Ubuntu 20.04 is refused although 16.04 and 22.04,
  // on either side of it, are accepted.
  const Case cases[] = {
      {"NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n", kNetplan, ""},
      {"NAME=\"Ubuntu\"\nVERSION_ID=\"16.04\"\n", kIfupdown, ""},
      {"NAME=\"UBUNTU\"\nVERSION_ID=\"22.04\"\n", kNetplan, ""},
      {"NAME=\"Ubuntu\"\nVERSION_ID=\"20.04\"\n", kNone, "un support ubuntu version:20.04"},
      {"NAME=\"Kylin Linux Advanced Server\"\nVERSION_ID=\"V10\"\n", kNm, ""},
      {"NAME=\"Anolis OS\"\nVERSION_ID=\"8.8\"\n", kNm, ""},
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", kNone,
       "un support system name:Debian GNU/Linux ver:12 name:debian"},
      {"", kNone, "un support system name: ver: name:"},
  };
  for (const auto& c : cases) {
    toolstest::LogCapture logs;
    // SetUp runs once for the whole table, so the previous case's file is still there. An empty
    // release stands for no file at all.
    fs::remove(P("/etc/os-release"));
    if (!c.release.empty()) Write("/etc/os-release", c.release);
    auto s = NewService(MakeHost());
    if (c.want == kNone) {
      ASSERT_FALSE(s) << c.release;
      EXPECT_TRUE(s.error().Is(kErrUnsupportedSystem));
      EXPECT_EQ(logs.Messages("panic"), (std::vector<std::string>{c.panic})) << c.release;
      continue;
    }
    ASSERT_TRUE(s) << c.release << s.error().Text();
    (*s)->WaitBackground();
    // Each of the three casts is compared with the wanted kind, so a wrong backend fails twice:
    // once as present, once as missing.
    EXPECT_EQ(dynamic_cast<netplan::Service*>(s->get()) != nullptr, c.want == kNetplan) << c.release;
    EXPECT_EQ(dynamic_cast<networking::Service*>(s->get()) != nullptr, c.want == kIfupdown) << c.release;
    EXPECT_EQ(dynamic_cast<nm::Service*>(s->get()) != nullptr, c.want == kNm) << c.release;
  }
}

}  // namespace
