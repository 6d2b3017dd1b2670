// The device registry, keep-alive, discovery and provisioning against fake
// devices. The executable runs in a network namespace of its own, so fake
// devices can take 127.0.0.x:80 like real ones on a classroom network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recorddevice/fake_device.h"
#include "framework/config/live.h"
#include "framework/tools/md5.h"
#include "framework/utils/log/log.h"
#include "netns.h"
#include "tools/recorddevice/auto_find.h"
#include "tools/recorddevice/mapper.h"
#include "tools/recorddevice/session.h"

namespace rd = tools::recorddevice;
using fakes::DeviceScript;
using fakes::FakeRecordDevice;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Collects the log lines written while it is alive. The log callback holds a pointer to this
// object, so an instance must stay where it was built.
class LogCapture {
 public:
  LogCapture() {
    framework::log::SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  // Puts the normal output back first. The members go only after this body has run, so the
  // callback is replaced before the mutex and the lines it uses are gone.
  ~LogCapture() { framework::log::ResetOutput(); }
  // Hands out a copy made under the lock, which lets a caller walk the lines while other threads
  // still log.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(std::string_view text) const {
    // Searches the copy from Lines() and takes no lock of its own. The mutex is not recursive, so
    // locking here as well would deadlock.
    for (const auto& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Gives each test the default login "admin" and a quick way to start a fake device that accepts
// it.
class RegistryTest : public ::testing::Test {
 protected:
  // Runs once before the first test. A fresh network namespace starts with its loopback interface
  // down, and no fake device could be reached until it is up.
  static void SetUpTestSuite() {
    ASSERT_EQ(testnet::BringLoopbackUp(), "");
    rd::SetDefaultLogin(framework::config::Live<std::string>::Fixed("admin"));
  }

  // A fake device with the default login on 127.0.0.1 at a free port.
  std::unique_ptr<FakeRecordDevice> StartDevice(FakeRecordDevice::Options o = {}) {
    auto d = std::make_unique<FakeRecordDevice>(o);
    // A failed start is recorded as a test failure, yet the device is still returned, so callers
    // get a non-null pointer. ASSERT is not possible here because the function returns a value.
    auto st = d->Start();
    EXPECT_TRUE(st) << (st ? "" : st.error().Text());
    return d;
  }
};

// ---- address lists ----

TEST_F(RegistryTest, GetIPsListsHostAddressesOfBoundedIPv4Ranges) {
  struct Case {
    std::string cidr;
    std::size_t count;
    std::string first, last;
  };
  // A /30 holds four addresses; without the network address .0 and the broadcast address .3, two
  // hosts are left. In the same way a /22 gives 1024 - 2 = 1022. A /31 and a /32 leave no host,
  // which is an empty list and not an error.
  for (const auto& c : std::vector<Case>{
           {"192.168.1.0/30", 2, "192.168.1.1", "192.168.1.2"},
           {"192.168.1.6/30", 2, "192.168.1.5", "192.168.1.6"},  // host bits cleared first
           {"192.168.1.4/31", 0, "", ""},
           {"192.168.1.5/32", 0, "", ""},
           {"10.1.2.3/24", 254, "10.1.2.1", "10.1.2.254"},
           {"10.0.0.0/22", 1022, "10.0.0.1", "10.0.3.254"},  // carries into the third byte
       }) {
    auto ips = rd::GetIPs(c.cidr, 22);
    ASSERT_TRUE(ips) << c.cidr << ": " << ips.error().Text();
    // Stops the test on a wrong size, because front() and back() below must not be called on an
    // empty list.
    ASSERT_EQ(ips->size(), c.count) << c.cidr;
    if (c.count > 0) {
      EXPECT_EQ(ips->front(), c.first) << c.cidr;
      EXPECT_EQ(ips->back(), c.last) << c.cidr;
    }
  }
}

// The second argument of GetIPs is the shortest prefix it accepts. With 22, a /21 is refused for
// its width alone, while the other entries are malformed, out of range or IPv6.
TEST_F(RegistryTest, GetIPsRefusesBadAndTooWideRanges) {
  for (std::string cidr : {"abc", "10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1", "10.0.0.256/24", "10.0.0.0/2x",
                           "10.0.0.0/21", "0.0.0.0/0", "fd00::/120", "::1/128", "10.0.0.0/\xd9\xa2",
                           "10.0.0.0/2\xff"}) {  // bytes above 0x7f from a web form
    EXPECT_FALSE(rd::GetIPs(cidr, 22)) << cidr;
  }
  // The limit is a setting: a wider one lets /21 through.
  auto wide = rd::GetIPs("10.0.0.0/21", 21);
  ASSERT_TRUE(wide);
  // A /21 spans 2048 addresses, less the network and broadcast address.
  EXPECT_EQ(wide->size(), 2046u);
}

// Errors of the address list come back from AutoFind with the prefix "get ips error: ". A valid
// range without hosts, such as a /32, succeeds with an empty result.
TEST_F(RegistryTest, AutoFindReportsUnparsableOrTooWideRangeWithoutProbing) {
  rd::Mapper mapper;
  for (std::string cidr : {"abc", "127.0.0.0/21"}) {
    auto found = mapper.AutoFind({}, cidr);
    ASSERT_FALSE(found) << cidr;
    EXPECT_THAT(found.error().Text(), ::testing::StartsWith("get ips error: ")) << cidr;
  }
  auto none = mapper.AutoFind({}, "127.0.0.5/32");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(RegistryTest, DiscoveryPrefixSettingIsReadAsPlainDecimal) {
  struct Case {
    std::string value;  // the setting's text
    int want;
  };
  // Plain decimal numbers are clamped to 16 through 32, so "8" becomes 16 and "40" becomes 32. A
  // sign, a leading zero, a fraction or other text gives 22 instead of a partly read number.
  for (const auto& c : std::vector<Case>{{"24", 24},
                                         {"8", 16},  // clamped
                                         {"40", 32},
                                         // Anything else is the default /22 (with a warning), never 0 or octal.
                                         {"/22", 22},
                                         {"abc", 22},
                                         {"", 22},
                                         {"022", 22},
                                         {"021", 22},
                                         {"-24", 22},
                                         {"0x18", 22},
                                         {"24.5", 22}}) {
    EXPECT_EQ(rd::DiscoveryOptionsFrom(c.value).min_prefix, c.want) << c.value;
  }
  // A sweep takes the setting as it is at the time.
  rd::SetDiscoveryMinPrefix(framework::config::Live<std::string>::Fixed("24"));
  EXPECT_EQ(rd::CurrentDiscoveryOptions().min_prefix, 24);
  // An unusable setting still leaves a limit in force: "/22" falls back to 22, and the /21 sweep
  // below is refused before any probing.
  rd::SetDiscoveryMinPrefix(framework::config::Live<std::string>::Fixed("/22"));
  rd::Mapper mapper;
  auto found = mapper.AutoFind({}, "10.0.0.0/21");
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().Text(), ::testing::StartsWith("get ips error: "));
  // The setting is shared by the whole process, so the fixed value is taken out again before other
  // tests run.
  rd::SetDiscoveryMinPrefix({});
}

// ---- discovery ----

TEST_F(RegistryTest, AutoFindReportsDevicesInOrderOfArrivalAndSkipsRefusedLogins) {
  // 127.0.0.8/29 holds the hosts .9 to .14; .9 and .14 have nothing listening.
  struct Fake {
    std::string host;
    std::int64_t id;
    std::chrono::milliseconds login_delay;
    std::string login;
  };
  // The delays set the expected order: .11 answers at once, .12 after 200 ms and .10 after 400 ms.
  // Address order would put .10 first, so the two orders cannot be confused.
  std::vector<Fake> layout{
      {"127.0.0.10", 10, 400ms, "admin"},
      {"127.0.0.11", 11, 0ms, "admin"},
      {"127.0.0.12", 12, 200ms, "admin"},
      {"127.0.0.13", 13, 0ms, "other"},  // refuses the default login
  };
  std::vector<std::unique_ptr<FakeRecordDevice>> devices;
  for (const auto& f : layout) {
    FakeRecordDevice::Options o;
    o.host = f.host;
    // AutoFind is given bare host addresses without a port, so the fakes must listen on port 80.
    o.port = 80;
    o.device_id = f.id;
    o.dev_name = "room-" + std::to_string(f.id);
    o.username = f.login;
    o.password = f.login;
    devices.push_back(StartDevice(o));
    if (f.login_delay > 0ms) {
      DeviceScript s;
      // Only the login answer is held back, which is enough to delay the moment the device is
      // found.
      s.delay = f.login_delay;
      devices.back()->Script("/sdk/LoginSystem", s);
    }
  }

  rd::Mapper mapper;
  auto found = mapper.AutoFind({}, "127.0.0.8/29");
  ASSERT_TRUE(found) << found.error().Text();
  std::vector<std::string> order;
  for (const auto& b : *found) order.push_back(fmt::format("{} {} {}", b.ip, b.device_id, b.name));
  // ElementsAre compares the order too, and also proves that .13, whose login is refused, is not
  // in the result.
  EXPECT_THAT(order, ElementsAre("127.0.0.11 11 room-11", "127.0.0.12 12 room-12", "127.0.0.10 10 room-10"));
  // The refused device was asked to log in and nothing more.
  auto asked = devices[3]->Requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/sdk/LoginSystem");
  // Discovery stores nothing in the registry.
  EXPECT_EQ(mapper.Len(), 0u);
}

TEST_F(RegistryTest, AutoFindRunsProbesOnABoundedPool) {
  // Three devices answering after 300 ms each, on a pool of one: one after
  // another; on a pool of three: together.
  std::vector<std::unique_ptr<FakeRecordDevice>> devices;
  for (int host : {17, 18, 19}) {
    FakeRecordDevice::Options o;
    o.host = fmt::format("127.0.0.{}", host);
    o.port = 80;
    devices.push_back(StartDevice(o));
    DeviceScript s;
    s.delay = 300ms;
    devices.back()->Script("/sdk/LoginSystem", s);
  }
  rd::Mapper mapper;
  rd::DiscoveryOptions serial;
  // With one worker the three delays add up to at least 3 x 300 = 900 ms.
  serial.pool_size = 1;
  auto start = std::chrono::steady_clock::now();
  auto found = mapper.AutoFind({}, "127.0.0.16/29", serial);
  auto serial_time = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 3u);
  EXPECT_GE(serial_time, 900ms);

  start = std::chrono::steady_clock::now();
  found = mapper.AutoFind({}, "127.0.0.16/29");
  auto pooled_time = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 3u);
  // The bound lies below the 900 ms of a serial run and well above the 300 ms of a single delay,
  // leaving room for a slow machine.
  EXPECT_LT(pooled_time, 850ms);
}

// ---- sessions and the registry ----

TEST_F(RegistryTest, NewRecordDeviceUsesTheConfiguredDefaultLoginAndOptions) {
  auto d = rd::NewRecordDevice("10.0.0.1");
  // The configured login is plain text, but a session holds the MD5 digest of both user name and
  // password.
  EXPECT_EQ(d->Username(), framework::tools::Md5("admin"));
  EXPECT_EQ(d->Password(), framework::tools::Md5("admin"));
  EXPECT_EQ(d->HttpClient().Timeout(), 5s);
  EXPECT_EQ(d->Token(), "");
  EXPECT_EQ(rd::IP(*d), "10.0.0.1");

  auto client = tools::request::NewClient(tools::request::WithTimeout(3s));
  auto custom =
      rd::NewRecordDevice("10.0.0.2", {rd::WithUsername("u"), rd::WithPassword(""), rd::WithHttpClient(client)});
  // Values passed as options are taken as they are and not hashed; a caller has to pass the digest
  // if the device expects one.
  EXPECT_EQ(custom->Username(), "u");
  EXPECT_EQ(custom->Password(), framework::tools::Md5("admin"));  // empty keeps the default
  EXPECT_EQ(custom->HttpClient().Timeout(), 3s);
}

TEST_F(RegistryTest, IsOnlineLogsInWithoutTokenAndQueriesWithOne) {
  auto fake = StartDevice();
  auto d = rd::NewRecordDevice(fake->Address());
  // Without a token the check is a login, which also leaves a token in the session. The second
  // call then finds that token and asks for the system version instead.
  EXPECT_TRUE(rd::IsOnline(*d, {}));
  EXPECT_NE(d->Token(), "");
  EXPECT_TRUE(rd::IsOnline(*d, {}));
  auto paths = fake->Requests();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].path, "/sdk/LoginSystem");
  EXPECT_EQ(paths[1].path, "/sdk/GetSysVersion");
  fake->Stop();
  EXPECT_FALSE(rd::IsOnline(*d, {}));
}

TEST_F(RegistryTest, GetDeviceWithoutEntryNeedsAMaker) {
  rd::Mapper mapper;
  auto missing = mapper.GetDevice({}, "10.9.9.9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "device 10.9.9.9 not found");

  // A maker whose session cannot log in: the login's error, nothing stored.
  auto fake = StartDevice();
  auto addr = fake->Address();
  auto refused =
      mapper.GetDevice({}, addr, {[&]() -> rd::Result<rd::DevicePtr> {
                         // The right form, an MD5 digest, but of the wrong password, so the device
                         // itself refuses the login.
                         return rd::NewRecordDevice(addr, {rd::WithPassword(framework::tools::Md5("wrong"))});
                       }});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), HasSubstr("result: -1"));
  // Load returns the session and a flag; the flag tells whether an entry exists, even if its
  // session is null.
  EXPECT_FALSE(mapper.Load(addr).second);

  // A maker that fails: its error.
  auto broken = mapper.GetDevice(
      {}, addr, {[]() -> rd::Result<rd::DevicePtr> { return framework::errors::Fail("no such device record"); }});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "no such device record");

  // A working maker: stored logged in; later calls need no maker. Only the
  // first maker is used.
  int made = 0;
  // The second maker would fail if it were called, so success together with a count of one shows
  // that only the first one ran.
  auto ok = mapper.GetDevice({}, addr,
                             {[&]() -> rd::Result<rd::DevicePtr> {
                                ++made;
                                return rd::NewRecordDevice(addr);
                              },
                              []() -> rd::Result<rd::DevicePtr> { return framework::errors::Fail("second maker"); }});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(made, 1);
  EXPECT_NE((*ok)->Token(), "");
  auto again = mapper.GetDevice({}, addr);
  ASSERT_TRUE(again);
  // The same pointer means the stored session was returned and no new one was made.
  EXPECT_EQ(again->get(), ok->get());
}

TEST_F(RegistryTest, GetDeviceLogsInAStoredSessionWithoutToken) {
  auto fake = StartDevice();
  rd::Mapper mapper;
  // Store puts the session in as it is, without a login; the token is obtained later by GetDevice.
  mapper.Store(fake->Address(), rd::NewRecordDevice(fake->Address()));
  auto d = mapper.GetDevice({}, fake->Address());
  ASSERT_TRUE(d);
  EXPECT_NE((*d)->Token(), "");

  // A stored session whose login fails: the error, and the entry stays.
  auto bad = rd::NewRecordDevice(fake->Address(), {rd::WithPassword("x")});
  // A second registry keeps the failing session apart from the good one stored under the same
  // address.
  rd::Mapper other;
  other.Store(fake->Address(), bad);
  EXPECT_FALSE(other.GetDevice({}, fake->Address()));
  EXPECT_TRUE(other.Load(fake->Address()).second);
}

TEST_F(RegistryTest, NewDeviceStoresOnlyALoggedInSession) {
  auto fake = StartDevice();
  rd::Mapper mapper;
  auto failed = mapper.NewDevice({}, fake->Address(), {rd::WithPassword("nope")});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(mapper.Load(fake->Address()).second);

  ASSERT_TRUE(mapper.NewDevice({}, fake->Address()));
  // Keeps a pointer to the first session, to compare it with its replacement below.
  auto first = mapper.Load(fake->Address()).first;
  ASSERT_TRUE(first);
  EXPECT_NE(first->Token(), "");
  // A later NewDevice replaces the entry.
  ASSERT_TRUE(mapper.NewDevice({}, fake->Address()));
  EXPECT_NE(mapper.Load(fake->Address()).first.get(), first.get());
}

// ---- keep-alive ----

TEST_F(RegistryTest, KeepAlivePassDropsDeadDevicesAndRenewsExpiredTokens) {
  // Each device stands for one outcome of a pass: kept, renewed, dropped as unreachable, and
  // dropped because its login is refused. A null entry is added as a fifth case.
  auto alive = StartDevice();
  auto expired = StartDevice();
  auto dead = StartDevice();
  auto refusing = StartDevice();
  rd::Mapper mapper;
  ASSERT_TRUE(mapper.NewDevice({}, alive->Address()));
  ASSERT_TRUE(mapper.NewDevice({}, expired->Address()));
  ASSERT_TRUE(mapper.NewDevice({}, dead->Address()));
  // Stored without a token, and its login is refused.
  mapper.Store(refusing->Address(), rd::NewRecordDevice(refusing->Address(), {rd::WithPassword("nope")}));
  mapper.Store("10.255.255.1", nullptr);
  // The device forgets its tokens while the session keeps the old one, so the pass has to discover
  // the expiry by itself.
  expired->ExpireTokens();
  auto old_token = mapper.Load(expired->Address()).first->Token();
  dead->Stop();

  // Starts after the setup, so that only lines from the pass are examined.
  LogCapture log;
  mapper.KeepAlivePass();

  EXPECT_TRUE(mapper.Load(alive->Address()).second);
  ASSERT_TRUE(mapper.Load(expired->Address()).second);
  EXPECT_NE(mapper.Load(expired->Address()).first->Token(), old_token);
  // One login came from NewDevice and the second from the renewal.
  EXPECT_EQ(expired->RequestsTo("/sdk/LoginSystem").size(), 2u);
  EXPECT_FALSE(mapper.Load(dead->Address()).second);
  EXPECT_FALSE(mapper.Load(refusing->Address()).second);
  EXPECT_FALSE(mapper.Load("10.255.255.1").second);
  // Of five entries the dead, the refusing and the null one are gone.
  EXPECT_EQ(mapper.Len(), 2u);

  EXPECT_TRUE(log.Has(fmt::format("device {} keep alive failed: ", dead->Address())));
  EXPECT_TRUE(log.Has(fmt::format("device {} login failed: result: -1", refusing->Address())));
  // Devices that stay, including the renewed one, are not mentioned in the log at all.
  EXPECT_FALSE(log.Has(alive->Address()));
  EXPECT_FALSE(log.Has(expired->Address()));
}

TEST_F(RegistryTest, KeepAliveLoopRunsPassesAtItsPeriodUntilStopped) {
  auto fake = StartDevice();
  auto mapper = std::make_shared<rd::Mapper>();
  ASSERT_TRUE(mapper->NewDevice({}, fake->Address()));
  // Removes the requests made by NewDevice, so the counts below come from the loop.
  fake->ClearLog();
  {
    // The inner scope ends the loop: its destructor stops it before the checks that follow.
    rd::KeepAliveLoop loop(mapper, 20ms);
    ASSERT_TRUE(loop.Start());
    // The deadline turns a loop that never runs into a failed test instead of an endless wait.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (loop.Passes() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_GE(loop.Passes(), 3u);
  }
  auto checks = fake->RequestsTo("/sdk/CheckSysAlive").size();
  EXPECT_GE(checks, 3u);
  // Three periods of 20 ms; a loop still running would add checks in this time.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(fake->RequestsTo("/sdk/CheckSysAlive").size(), checks);  // stopped for good
}

TEST_F(RegistryTest, GetMapperIsOneRegistryPerProcess) {
  // Each thread writes only its own slot and all are joined before the slots are read, so no lock
  // is needed. Differing pointers would show that concurrent calls created more than one registry.
  std::vector<rd::Mapper*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &rd::GetMapper(); });
  for (auto& t : threads) t.join();
  for (auto* m : seen) EXPECT_EQ(m, seen[0]);
}

}  // namespace
