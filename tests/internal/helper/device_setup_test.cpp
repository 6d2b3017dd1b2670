// Set-up of single devices: network and camera settings, provisioning and
// discovery.
#include <gmock/gmock.h>

#include "device_fixture.h"

namespace {

namespace rd = tools::recorddevice;

using devicetest::Device;
using devicetest::DeviceHelperTest;
using devicetest::Json;
using ::testing::ElementsAreArray;

// Each test runs one set-up call of the device helper against fake HTTP recorders, then compares
// what the call left behind: the requests a fake received in order, the stored row, the audit
// lines in ctx_ and the session in the shared registry. The fixture supplies helper_, dao_ and
// ctx_, and discovery answers from sweep_answer_ instead of a real network sweep.
class DeviceSetup : public DeviceHelperTest {};

TEST_P(DeviceSetup, ConfigReadsTheCamerasAndTheDevicesOwnNetwork) {
  auto& fake = StartFake();
  Device row = AddRow(fake.Address(), 1, "1");

  auto got = helper_->DeviceConfig(ctx_, row.ID);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->ID, row.ID);
  EXPECT_EQ(got->TeacherIP, "192.168.1.102");
  EXPECT_EQ(got->StudentIP, "192.168.1.104");
  // "ipv4" replaces every network field, the address included.
  EXPECT_EQ(got->Network.ip, "127.0.0.1");
  EXPECT_EQ(got->Network.gateway, "127.0.0.254");

  // With only an "ipv6" block, its fields fill the same Network structure. The mask it does not
  // carry reads as empty, so nothing is left over from the first read.
  fake.SetState("network", Json{{"ipv6", Json{{"dhcp", 1}, {"ip", "fe80::1"}}}});
  got = helper_->DeviceConfig(ctx_, row.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Network.ip, "fe80::1");
  EXPECT_EQ(got->Network.dhcp, 1);
  EXPECT_EQ(got->Network.mask, "");

  // Neither: the stored address and nothing else; no camera channels.
  fake.SetState("network", Json::object());
  // A channel that is neither camera is skipped even though it has an address, and finding no
  // camera is not an error.
  fake.SetState("channels", Json::array({Json{{"channel", 0}, {"name", "PC"}, {"ip", "10.0.0.9"}}}));
  got = helper_->DeviceConfig(ctx_, row.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Network.ip, fake.Address());
  EXPECT_EQ(got->Network.gateway, "");
  EXPECT_EQ(got->TeacherIP, "");
  EXPECT_EQ(got->StudentIP, "");

  struct Case {
    std::string path, prefix;
  };
  // Either read failing fails the whole call under its own step's prefix; no half-filled config is
  // returned.
  for (const Case& c : {Case{"/sdk/GetChannelStatus", "获取通道状态失败：result: -1"},
                        Case{"/sdk/GetNetworkConfig", "获取网络配置失败：result: -1"}}) {
    fake.Script(c.path, devicetest::Refuse(-1, "no", 1));
    auto failed = helper_->DeviceConfig(ctx_, row.ID);
    ASSERT_FALSE(failed) << c.path;
    EXPECT_TRUE(failed.error().Text().starts_with(c.prefix)) << failed.error().Text();
  }
  // The prefix appears twice for an offline device because the failure is wrapped on two levels,
  // while a missing row gets it once.
  Device offline = AddRow(OfflineAddress(), 1, "2");
  auto no_session = helper_->DeviceConfig(ctx_, offline.ID);
  ASSERT_FALSE(no_session);
  EXPECT_TRUE(no_session.error().Text().starts_with("获取设备失败：获取设备失败：")) << no_session.error().Text();
  auto missing = helper_->DeviceConfig(ctx_, row.ID + 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "获取设备失败：record not found");
}

// What the device sees: the check, the FTP target (registry session), the
// provisioning steps (fresh session), then the session for the address.
std::vector<std::string> InitPaths() {
  // Order and repeats both count, since the list is matched position by position. The network
  // settings come last because they can move the device away from the address the earlier steps
  // use. The closing log-in is left out here: it goes to whichever address the device ends up at.
  return {"/sdk/LoginSystem",          "/sdk/LoginSystem",          "/sdk/SetUploadConfig",
          "/sdk/SetSysHostName",       "/sdk/SetAudioConfig",       "/sdk/OperateSoundCmd",
          "/sdk/SetChannelBaseConfig", "/sdk/SetChannelBaseConfig", "/sdk/SetChannelBaseConfig",
          "/sdk/SetChannelBaseConfig", "/sdk/SetRecordConfig",      "/sdk/OperateAutotrackCmd",
          "/sdk/OperateDivisionCmd",   "/sdk/OperateDirectChannel", "/sdk/SetNetworkConfig"};
}

TEST_P(DeviceSetup, InitProvisionsKeepingTheAddressWhenNoneIsGiven) {
  auto& fake = StartFake();
  Device row = AddRow(fake.Address(), 1, "77", "Room 9");
  internal::protocol::InitDeviceReq req;
  req.ID = row.ID;
  ASSERT_TRUE(helper_->InitDevice(ctx_, req));

  auto want = InitPaths();
  // No new address was given, so the closing log-in reaches this same device.
  want.push_back("/sdk/LoginSystem");
  EXPECT_THAT(Paths(fake), ElementsAreArray(want));
  EXPECT_EQ(fake.HostName(), "Room 9");
  EXPECT_EQ(fake.State("upload")["serverIp"], "10.1.2.3");
  EXPECT_EQ(Row(row.ID).IP, fake.Address());
  EXPECT_EQ(ctx_.GetLogs(), (std::vector<std::string>{"设备名称：Room 9", "设备 ID：77"}));
  EXPECT_TRUE(rd::GetMapper().Load(fake.Address()).second);
}

// The old address receives the provisioning, including the network settings that carry the new
// address. The new one sees a single log-in, so nothing is provisioned twice.
TEST_P(DeviceSetup, InitMovesTheDeviceToTheNewAddress) {
  auto& old_place = StartFake();
  auto& new_place = StartFake();
  Device row = AddRow(old_place.Address(), 1, "78", "Room 10");
  internal::protocol::InitDeviceReq req;
  req.ID = row.ID;
  req.Network.ip = new_place.Address();
  req.TeacherIP = "10.0.0.31";
  ASSERT_TRUE(helper_->InitDevice(ctx_, req));

  EXPECT_EQ(old_place.State("network")["ipv4"]["ip"], new_place.Address());
  // One camera address is enough to cause two of these requests; with none given, InitPaths() has
  // no such request.
  EXPECT_EQ(old_place.RequestsTo("/sdk/AddRemoteDevice").size(), 2u);
  EXPECT_EQ(Row(row.ID).IP, new_place.Address());
  EXPECT_THAT(Paths(new_place), ElementsAreArray<std::string>({"/sdk/LoginSystem"}));
  EXPECT_TRUE(rd::GetMapper().Load(new_place.Address()).second);
  EXPECT_TRUE(rd::GetMapper().Load(old_place.Address()).second);  // kept until the keep-alive drops it
}

// The new address is stored and audited before the session for it is made;
// a device that does not answer there fails with the registry's own error.
TEST_P(DeviceSetup, InitAnswersTheRegistrysErrorForANewAddressThatDoesNotAnswer) {
  auto& fake = StartFake();
  Device row = AddRow(fake.Address(), 1, "81", "Room 11");
  const std::string unreachable = OfflineAddress();
  // Asking the registry directly yields the exact error text to compare with, so the test need not
  // spell it out. InitDevice must pass it on without a prefix.
  const auto direct = rd::GetMapper().NewDevice({}, unreachable);
  ASSERT_FALSE(direct);

  internal::protocol::InitDeviceReq req;
  req.ID = row.ID;
  req.Network.ip = unreachable;
  auto st = helper_->InitDevice(ctx_, req);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), direct.error().Text());
  EXPECT_EQ(Row(row.ID).IP, unreachable);
  EXPECT_EQ(ctx_.GetLogs(), (std::vector<std::string>{"设备名称：Room 11", "设备 ID：81"}));
  EXPECT_FALSE(rd::GetMapper().Load(unreachable).second);
}

TEST_P(DeviceSetup, InitStopsAtItsFirstFailingStep) {
  auto& fake = StartFake();
  Device row = AddRow(fake.Address(), 1, "79");
  internal::protocol::InitDeviceReq req;
  req.ID = row.ID;
  // Asking for a move lets the row's unchanged address show that the failed calls never reached
  // the storing step.
  req.Network.ip = "10.0.0.99";

  fake.Script("/sdk/SetUploadConfig", devicetest::Refuse(-2, "no ftp", 1));
  auto ftp = helper_->InitDevice(ctx_, req);
  ASSERT_FALSE(ftp);
  EXPECT_TRUE(ftp.error().Text().starts_with("设置 FTP 失败：设置 FTP 失败：")) << ftp.error().Text();

  // The upload refusal was scripted for one request, so this second call gets past the FTP step
  // and fails at the audio settings instead.
  fake.Script("/sdk/SetAudioConfig", devicetest::Refuse(-1, "busy", 1));
  auto init = helper_->InitDevice(ctx_, req);
  ASSERT_FALSE(init);
  EXPECT_TRUE(init.error().Text().starts_with("初始化设备失败：")) << init.error().Text();
  EXPECT_EQ(fake.State("upload")["serverIp"], "10.1.2.3");  // the FTP target stays set
  EXPECT_EQ(Row(row.ID).IP, fake.Address());
  // Audit lines are written only once provisioning has succeeded, so two failed attempts leave
  // none.
  EXPECT_TRUE(ctx_.GetLogs().empty());

  // The online check comes before the other steps and answers its own message without a step
  // prefix.
  Device offline = AddRow(OfflineAddress(), 1, "80");
  req.ID = offline.ID;
  auto off = helper_->InitDevice(ctx_, req);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().Text(), "设备不在线或异常");
}

TEST_P(DeviceSetup, FinderStoresWhatTheSweepFindsWithTheDefaultLogin) {
  // The sweep reports this address again, so the row is updated in place: "old name" becomes
  // "found 7", and the stored login is replaced by the default one.
  Device known = AddRow("10.0.0.7", 1, "700", "old name", "someone", "secret");
  sweep_answer_ = std::vector<rd::BasicInfo>{{"10.0.0.7", 700, "found 7"}, {"10.0.0.8", 800, "found 8"}};
  ASSERT_TRUE(helper_->Finder(ctx_, "10.0.0.0/24"));
  EXPECT_EQ(swept_, std::vector<std::string>{"10.0.0.0/24"});

  const std::string admin = framework::tools::Md5("admin");
  Device again = Row(known.ID);
  EXPECT_EQ(again.Name, "found 7");
  EXPECT_EQ(again.Username, admin);
  EXPECT_EQ(again.Password, admin);
  EXPECT_EQ(again.Type, 1);  // a stored type is never changed
  auto added = dao_->GetDeviceByIP("10.0.0.8");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->DeviceID, "800");
  EXPECT_EQ(added->Type, 0);
  EXPECT_EQ(added->Username, admin);

  // A sweep that finds nothing is an error from the storing step, whereas a sweep that fails is
  // reported under the discovery prefix.
  sweep_answer_ = std::vector<rd::BasicInfo>{};
  auto none = helper_->Finder(ctx_, "10.0.1.0/24");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "创建设备失败：empty slice found");

  sweep_answer_ = std::unexpected(framework::errors::Error("range too wide"));
  auto refused = helper_->Finder(ctx_, "10.0.0.0/8");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "自动查找设备失败：range too wide");
  // Still the known row and the added one: neither failing call changed the count.
  EXPECT_EQ(dao_->CurrentDeviceList({}, true).value().size(), 2u);
}

// The suite is parameterised, so its tests run only through this instantiation; "MariaDB" is just
// the prefix of their names.
INSTANTIATE_TEST_SUITE_P(MariaDB, DeviceSetup, ::testing::Values("mysql"));

}  // namespace
