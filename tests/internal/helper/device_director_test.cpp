// Director settings: reading the tracking mode and picture slots, and
// setting them on several devices.
#include "device_fixture.h"

namespace {

namespace rd = tools::recorddevice;

using devicetest::Device;
using devicetest::DeviceHelperTest;
using devicetest::Json;
using internal::protocol::PicturePosition;
using internal::protocol::PilotReq;

// Number and name are what the tests vary, since settings find a device's channel by its name; the
// other fields are fixed filler.
Json Channel(int number, const std::string& name) {
  return Json{{"channel", number}, {"name", name}, {"type", 1}, {"status", 1}, {"cameraType", 1}, {"ip", ""}};
}

class DeviceDirector : public DeviceHelperTest {
 protected:
  // Picture mode 3 and channel 4 are the same in every request, which is why the expected division
  // is {"channel":4,"mode":3} throughout.
  PilotReq Request(std::vector<std::int64_t> ids, int pilot_mode, std::vector<PicturePosition> positions) {
    PilotReq r;
    r.IDs = std::move(ids);
    r.Config.PilotMode = pilot_mode;
    r.Config.PictureMode = 3;
    r.Config.PictureChannel = 4;
    r.Config.PicturePositions = std::move(positions);
    return r;
  }
};

TEST_P(DeviceDirector, SettingsAssignDeviceChannelsToSlots) {
  struct Case {
    std::string name;
    int pilot_mode;
    std::vector<PicturePosition> positions;
    std::optional<Json> direct;  // nullopt: no slot assignment sent
    bool division;
  };
  // In "slots", channel 1 at position 0 becomes device channel 0, and channel 6 at position 2
  // becomes device channel 17. Channel 3 has position -1 and is left out. An empty list is still
  // sent, as an empty assignment, while mode 0 sends neither division nor slots.
  const Case cases[] = {
      {"slots",
       1,
       {{1, 0, ""}, {3, -1, ""}, {6, 2, ""}},
       Json::parse(R"({"target":0,"direct":[{"pos":0,"channel":0},{"pos":2,"channel":17}]})"),
       true},
      {"no positions", 2, {}, Json::parse(R"({"target":0,"direct":[]})"), true},
      {"tracking off", 0, {{1, 0, ""}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, so requests counted below cannot stem from an earlier one.
    auto& fake = StartFake();
    Device row = AddRow(fake.Address(), 1, "1");
    ASSERT_TRUE(helper_->Poilot(ctx_, Request({row.ID}, c.pilot_mode, c.positions)));
    EXPECT_EQ(fake.State("autotrack"), c.pilot_mode);
    EXPECT_EQ(fake.RequestsTo("/sdk/OperateDivisionCmd").size(), c.division ? 1u : 0u);
    if (c.division) {
      EXPECT_EQ(fake.State("division"), Json::parse(R"({"channel":4,"mode":3})"));
    }
    if (c.direct) {
      EXPECT_EQ(fake.State("directChannel"), *c.direct);
    } else {
      EXPECT_TRUE(fake.RequestsTo("/sdk/OperateDirectChannel").empty());
    }
    // The next case adds a row with device id "1" again, so this one has to go first.
    ASSERT_TRUE(dao_->DeleteDevice(row.ID));
  }
}

// The director request names its devices: no ids is no device, never all.
TEST_P(DeviceDirector, NoIdsDrivesNoDevice) {
  auto& fake = StartFake();
  AddRow(fake.Address(), 1, "1");
  // Mode and slot are both set, so a request that did reach a device would show in the fake's log.
  ASSERT_TRUE(helper_->Poilot(ctx_, Request({}, 1, {{1, 0, ""}})));
  EXPECT_TRUE(fake.Requests().empty());
}

// Tracking and division are already sent when a requested channel is found
// missing; a negative position does not excuse it.
TEST_P(DeviceDirector, MissingChannelStopsBeforeAnySlotIsAssigned) {
  for (int position : {1, -1}) {
    SCOPED_TRACE(position);
    auto& fake = StartFake();
    // Requested channel 4 stands for the name "教师特写", which this list lacks.
    fake.SetState("channels", Json::array({Channel(0, "PC"), Channel(15, "老师全景"), Channel(17, "学生特写")}));
    // Both rounds keep their rows, so the position doubles as a device id that differs between
    // them.
    Device row = AddRow(fake.Address(), 1, std::to_string(position));
    auto st = helper_->Poilot(ctx_, Request({row.ID}, 2, {{1, 0, ""}, {4, position, ""}}));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(),
              fmt::format("设置导播模式失败：{0}: 通道不存在：教师特写，请前往录播设备后台（http://{0}）添加通道\n",
                          fake.Address()));
    // What was sent before the failure stays in force on the device; nothing is rolled back.
    EXPECT_EQ(fake.State("autotrack"), 2);
    EXPECT_EQ(fake.State("division"), Json::parse(R"({"channel":4,"mode":3})"));
    EXPECT_TRUE(fake.RequestsTo("/sdk/OperateDirectChannel").empty());
  }
}

// A refused step of the settings names itself inside the device's line.
TEST_P(DeviceDirector, RefusedStepsNameThemselves) {
  auto& fake = StartFake();
  Device row = AddRow(fake.Address(), 1, "1");
  struct Case {
    std::string path, step;
  };
  // In the order the steps are sent. The sentence for the channel status stands twice because two
  // layers each add it.
  const Case cases[] = {
      {"/sdk/OperateAutotrackCmd", "设置导播模式失败："},
      {"/sdk/OperateDivisionCmd", "设置分屏画面模式失败："},
      {"/sdk/GetChannelStatus", "获取通道状态失败：获取通道状态失败："},
      {"/sdk/OperateDirectChannel", "设置分屏画面内容："},
  };
  for (const auto& c : cases) {
    // Refuses one time only. The next case then gets past this step and reaches the one it refuses
    // itself.
    fake.Script(c.path, devicetest::Refuse(-1, "refused", 1));
    auto st = helper_->Poilot(ctx_, Request({row.ID}, 1, {{1, 0, ""}}));
    ASSERT_FALSE(st) << c.path;
    EXPECT_TRUE(
        st.error().Text().starts_with(fmt::format("设置导播模式失败：{}: {}result: -1", fake.Address(), c.step)))
        << st.error().Text();
  }
}

TEST_P(DeviceDirector, ReadingGivesTheSlotOfEachMappedChannel) {
  auto& fake = StartFake();
  // Names compared byte for byte; a later channel of the same name wins.
  fake.SetState("channels", Json::array({Channel(3, "PC"), Channel(17, "学生特写"), Channel(14, "老师全景"),
                                         Channel(9, "教师全景"), Channel(5, "PC")}));
  // Takes the fake's own state and changes just the fields under test, so the rest keeps the shape
  // the reader expects.
  Json direct = fake.State("direct");
  direct["opMode"] = 2;
  direct["PIP"]["mode"] = 4;
  // pos_2 holds 5, the later of the two "PC" channels, and pos_3 holds 14. The 10 in pos_1 belongs
  // to no listed channel and yields nothing.
  direct["PIP"]["sub"] =
      Json{{"count", 3}, {"pos_1", 10}, {"pos_2", 5}, {"pos_3", 14}, {"pos_4", 0}, {"pos_5", 0}, {"pos_6", 0}};
  fake.SetState("direct", direct);
  Device row = AddRow(fake.Address(), 1, "1");

  auto got = helper_->GetPilot(ctx_, row.ID);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->PilotMode, 2);
  EXPECT_EQ(got->PictureMode, 4);
  EXPECT_EQ(got->PictureChannel, 0);
  Json positions = got->PicturePositions;
  // Positions count from 0, so pos_2 reads as 1 and pos_3 as 2. Channel 17 is in no slot and gets
  // -1. "教师全景" differs from the mapped "老师全景" by one character and is absent. "channel" is the
  // number used in the settings, not the device's own.
  EXPECT_EQ(positions, Json::parse(R"([{"channel":1,"position":1,"channel_name":"PC"},
                                       {"channel":3,"position":2,"channel_name":"老师全景"},
                                       {"channel":6,"position":-1,"channel_name":"学生特写"}])"));
}

TEST_P(DeviceDirector, ReadingFailures) {
  auto& fake = StartFake();
  Device row = AddRow(fake.Address(), 1, "1");
  struct Case {
    std::string path;
    fakes::DeviceScript script;
    std::string prefix;
  };
  // A success without data is a failure too, with a message of its own. Each script works once, so
  // the third case gets past the director state to the channel status.
  const Case cases[] = {
      {"/sdk/WebGetDirectState", devicetest::NoData(1), "获取通道配置失败：the device answered no director state"},
      {"/sdk/WebGetDirectState", devicetest::Refuse(-1, "x", 1), "获取通道配置失败：result: -1"},
      {"/sdk/GetChannelStatus", devicetest::Refuse(-1, "x", 1), "获取通道状态失败：获取通道状态失败：result: -1"},
  };
  for (const auto& c : cases) {
    fake.Script(c.path, c.script);
    auto got = helper_->GetPilot(ctx_, row.ID);
    ASSERT_FALSE(got) << c.prefix;
    EXPECT_TRUE(got.error().Text().starts_with(c.prefix)) << got.error().Text();
  }
  // An id beyond any row of this test's database: the lookup fails before a device is asked.
  auto missing = helper_->GetPilot(ctx_, row.ID + 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "获取设备失败：record not found");
}

// Runs each test of this suite once, with the parameter "mysql".
INSTANTIATE_TEST_SUITE_P(MariaDB, DeviceDirector, ::testing::Values("mysql"));

}  // namespace
