// The catalogue of devices: listing with cached states, adding, changing,
// deleting, and the classroom of a device.
#include <cctype>

#include "device_fixture.h"
#include "support/log_capture.h"

namespace {

namespace rd = tools::recorddevice;

using devicetest::Device;
using devicetest::DeviceHelperTest;
using devicetest::Json;

// These tests cover the helper's catalogue calls, where the database row is what counts and the
// device itself comes second. Creating or updating a row also pushes its name to the recorder,
// deleting it drops the session, and listing joins rows with separately cached states. Results are
// checked through dao_, the fake's host name, the audit lines in ctx_ and the captured log.
class Devices : public DeviceHelperTest {};

TEST_P(Devices, ListAddsTheCachedStateOfEachRow) {
  Device a = AddRow("10.0.0.1", 1, "1", "cam a");
  Device b = AddRow("10.0.0.2", 1, "2", "cam b");
  AddRow("10.0.0.3", 2, "3", "other");
  ASSERT_TRUE(dao_->UpdateDeviceState(a.ID, 1));

  internal::protocol::DeviceListReq req;
  // The filter matches two of the three names, and the total counts matching rows, not the whole
  // table.
  req.Name = "cam";
  req.PageSize = 10;
  auto page = helper_->DeviceList(ctx_, req);
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->total, 2);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0].ID, a.ID);
  EXPECT_EQ(page->rows[0].Status, 1);
  EXPECT_EQ(page->rows[1].ID, b.ID);
  EXPECT_EQ(page->rows[1].Status, -1);  // nothing cached

  // Page 5 at 10 rows a page starts far beyond the two matches.
  req.Page = 5;  // past the end: no rows, the count still
  auto empty = helper_->DeviceList(ctx_, req);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(empty->total, 2);
}

TEST_P(Devices, CreateRefusesAStoredAddressBeforeAStoredDeviceId) {
  AddRow("10.0.0.1", 1, "100");
  struct Case {
    std::string device_id, ip, error;
  };
  // The third case collides on both values and so fixes the order of the checks: the address error
  // wins.
  const Case cases[] = {
      {"200", "10.0.0.1", "设备已存在"},
      {"100", "10.0.0.2", "设备 ID 已存在"},
      {"100", "10.0.0.1", "设备已存在"},
  };
  for (const auto& c : cases) {
    auto st = helper_->CreateDevice(ctx_, c.device_id, c.ip, "n", "p", "u", "pw");
    ASSERT_FALSE(st) << c.device_id << " " << c.ip;
    EXPECT_EQ(st.error().Text(), c.error);
  }
  EXPECT_EQ(dao_->CurrentDeviceList({}, true).value().size(), 1u);
}

// Logins are stored as the digests the device login sends; a digest given
// is kept, an empty value keeps the default login.
TEST_P(Devices, CreateStoresLoginDigestsAndPushesTheName) {
  const std::string admin = framework::tools::Md5("admin");
  std::string upper_admin = admin;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper_admin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string user, password, stored_user, stored_password;
    bool logs_in;
  };
  // A wrong login does not fail the creation: the row is stored, but the device refuses the log-in
  // and keeps its host name "recorder". Empty values are stored empty and still log in, because
  // the default login is used in their place.
  const Case cases[] = {
      {"admin", "admin", admin, admin, true},
      {admin, admin, admin, admin, true},
      {"", "", "", "", true},
      {"admin", "wrong", admin, framework::tools::Md5("wrong"), false},
      // Only lower-case digests are kept: an upper-case one is hashed again.
      {upper_admin, upper_admin, framework::tools::Md5(upper_admin), framework::tools::Md5(upper_admin), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    // Each case needs its own address and device id, since a repeated one would be refused as
    // already stored.
    auto& fake = StartFake();
    const std::string dev_id = std::to_string(++n);
    ASSERT_TRUE(helper_->CreateDevice(ctx_, dev_id, fake.Address(), "Room " + dev_id, "floor 2", c.user, c.password));
    auto row = dao_->GetDeviceByIP(fake.Address());
    ASSERT_TRUE(row) << row.error().Text();
    EXPECT_EQ(row->Type, 1);
    EXPECT_EQ(row->DeviceID, dev_id);
    EXPECT_EQ(row->Position, "floor 2");
    EXPECT_EQ(row->Username, c.stored_user);
    EXPECT_EQ(row->Password, c.stored_password);
    EXPECT_EQ(fake.HostName(), c.logs_in ? "Room " + dev_id : "recorder");
  }
}

TEST_P(Devices, CreateSucceedsForAnOfflineDeviceAndLogsIt) {
  testsupport::LogCapture logs;
  const std::string address = OfflineAddress();
  // The row is stored even though the name cannot be pushed; that failure goes only to the log.
  ASSERT_TRUE(helper_->CreateDevice(ctx_, "7", address, "n", "", "", ""));
  EXPECT_TRUE(dao_->ExistDeviceByIP(address).value_or(false));
  EXPECT_EQ(logs.Count({"level=error", "设备不在线或异常"}), 1) << logs.All();

  // This device accepts the log-in but refuses the name, which is logged under a different message
  // and still does not fail the call.
  auto& fake = StartFake();
  fake.Script("/sdk/SetSysHostName", devicetest::Refuse(-1, "read-only", 1));
  ASSERT_TRUE(helper_->CreateDevice(ctx_, "8", fake.Address(), "n", "", "", ""));
  EXPECT_EQ(logs.Count({"level=error", "设置设备名称失败：result: -1"}), 1) << logs.All();
}

// Writes the store refuses: each operation names its step around the
// store's error (a report answers the store's error as it is).
TEST_P(Devices, StoreRefusalsNameTheStep) {
  auto& fake = StartFake();
  // The row has to exist before the triggers do, as they refuse every later insert, update and
  // delete on the table.
  Device row = AddRow(fake.Address(), 1, "5", "n");
  for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
    // SQLSTATE 45000 is the general code for a user-raised error. The event is formatted into the
    // text because a keyword cannot be bound as a parameter.
    auto created =
        db_->Exec(fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON devices FOR EACH ROW "
                              "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the store'",
                              event));
    ASSERT_TRUE(created) << created.error().Text();
  }
  internal::protocol::ModifyDeviceReq modify;
  modify.IP = fake.Address();
  internal::protocol::InitDeviceReq init;
  init.ID = row.ID;
  sweep_answer_ = std::vector<rd::BasicInfo>{{"10.0.0.8", 800, "found 8"}};
  messaging::protocol::RecordDeviceReportReq report;
  report.DeviceID = "CC-1";

  struct Case {
    std::string name, prefix;
    framework::errors::Status st;
  };
  // All six calls run here, in the order listed, before the first check. The delete is refused, so
  // the row is still there for the set-up, which gets as far as storing the address because the
  // fake accepts the steps before it.
  const Case cases[] = {
      {"create", "创建设备失败：", helper_->CreateDevice(ctx_, "6", "10.0.0.6", "n", "", "", "")},
      {"update", "更新设备失败：", helper_->UpdateDevice(ctx_, row.ID, modify)},
      {"delete", "删除设备失败：", helper_->DeleteDevice(ctx_, row.ID)},
      {"set-up", "更新设备 IP 失败：", helper_->InitDevice(ctx_, init)},
      {"discovery", "创建设备失败：", helper_->Finder(ctx_, "10.0.0.0/24")},
      {"report", "", helper_->HandleDeviceReportMsg({}, report)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.st) << c.name;
    const std::string text = c.st.error().Text();
    EXPECT_TRUE(text.starts_with(c.prefix)) << c.name << ": " << text;
    EXPECT_NE(text.find("refused by the store"), std::string::npos) << c.name << ": " << text;
    // Every text starts with an empty prefix, so the report needs this extra check that no step
    // wording was wrapped around the error.
    if (c.prefix.empty()) {
      EXPECT_EQ(text.find("失败"), std::string::npos) << c.name << ": " << text;
    }
  }
  // One row left means that no insert got through and the delete did not either.
  EXPECT_EQ(dao_->CurrentDeviceList({}, true).value().size(), 1u);
}

TEST_P(Devices, UpdateKeepsEmptyLoginsHashesGivenOnesAndStoresTheRequestAsIs) {
  auto& fake = StartFake();
  Device row = AddRow("10.0.0.1", 1, "5", "old", "stored-user", "stored-pass");

  internal::protocol::ModifyDeviceReq req;
  req.Name = "kept login";
  // Only the logins treat empty as "keep". The other fields are overwritten, so a caller that
  // changes just the name must send the address and device id as well.
  ASSERT_TRUE(helper_->UpdateDevice(ctx_, row.ID, req));
  Device got = Row(row.ID);
  EXPECT_EQ(got.Username, "stored-user");
  EXPECT_EQ(got.Password, "stored-pass");
  EXPECT_EQ(got.IP, "");  // an empty address is stored empty
  EXPECT_EQ(got.DeviceID, "");
  EXPECT_EQ(got.Name, "kept login");

  // Clearing the request keeps the first update's values out of the second, which also gives the
  // row a reachable address again.
  req = {};
  req.IP = fake.Address();
  req.Name = "Room 12";
  req.Position = "east";
  req.DeviceID = "6";
  req.Username = "admin";
  req.Password = "admin";
  ASSERT_TRUE(helper_->UpdateDevice(ctx_, row.ID, req));
  got = Row(row.ID);
  EXPECT_EQ(got.Username, framework::tools::Md5("admin"));
  EXPECT_EQ(got.Password, framework::tools::Md5("admin"));
  EXPECT_EQ(got.IP, fake.Address());
  EXPECT_EQ(got.Position, "east");
  EXPECT_EQ(got.DeviceID, "6");
  EXPECT_EQ(fake.HostName(), "Room 12");  // pushed with the stored digests

  auto missing = helper_->UpdateDevice(ctx_, row.ID + 1000, req);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "获取设备失败：record not found");
}

TEST_P(Devices, DeleteWritesTheAuditLineAndDropsTheSession) {
  auto& fake = StartFake();
  Device row = AddRow(fake.Address(), 1, "5", "Room 3");
  // A session is opened first; without it, the missing session after the delete would prove
  // nothing.
  ASSERT_TRUE(rd::GetMapper().GetDevice(
      {}, fake.Address(),
      {[&] { return framework::errors::Result<rd::DevicePtr>(rd::NewRecordDevice(fake.Address())); }}));

  ASSERT_TRUE(helper_->DeleteDevice(ctx_, row.ID));
  EXPECT_EQ(ctx_.GetLogs(), std::vector<std::string>{"设备名称：Room 3"});
  EXPECT_FALSE(dao_->GetDeviceByID(row.ID));
  EXPECT_FALSE(rd::GetMapper().Load(fake.Address()).second);

  // The second call fails at the lookup, before the audit line is written, so the log still holds
  // one entry.
  auto again = helper_->DeleteDevice(ctx_, row.ID);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "获取设备失败：record not found");
  EXPECT_EQ(ctx_.GetLogs().size(), 1u);
}

TEST_P(Devices, ClassroomOfADevice) {
  auto& fake = StartFake();
  Device positioned = AddRow(fake.Address(), 1, "502", "n");
  ASSERT_TRUE(db_->Exec("UPDATE devices SET position = ? WHERE id = ?", {"Building A", positioned.ID}));
  AddRow(OfflineAddress(), 1, "503");

  // With no classroom set on the device yet, the answer falls back to the stored position.
  auto from_position = helper_->GetSpaceByDeviceID({}, "502");
  ASSERT_TRUE(from_position) << from_position.error().Text();
  EXPECT_EQ(*from_position, "Building A");

  Json course = fake.State("course");
  course["classRoom"] = "A-101";
  fake.SetState("course", course);
  // A classroom set on the device wins over the stored position, and "+502" is read as the number
  // 502.
  EXPECT_EQ(helper_->GetSpaceByDeviceID({}, "+502").value_or(""), "A-101");

  struct Case {
    std::string id, error;
  };
  // The id must be a whole decimal number: a leading space is refused although a plus sign is not,
  // and the 20-digit value exceeds the 64-bit maximum of 9223372036854775807. "999" parses but
  // matches no row.
  const Case cases[] = {
      {"", "设备 ID 不能为空"},
      {"12a", "设备 ID 格式错误：\"12a\" is not a decimal 64-bit integer"},
      {" 502", "设备 ID 格式错误：\" 502\" is not a decimal 64-bit integer"},
      {"99999999999999999999", "设备 ID 格式错误：\"99999999999999999999\" is not a decimal 64-bit integer"},
      {"999", "获取设备失败：record not found"},
  };
  for (const auto& c : cases) {
    auto got = helper_->GetSpaceByDeviceID({}, c.id);
    ASSERT_FALSE(got) << c.id;
    EXPECT_EQ(got.error().Text(), c.error);
  }
  auto offline = helper_->GetSpaceByDeviceID({}, "503");
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().Text().starts_with("获取设备失败：")) << offline.error().Text();

  // A refused course read is an error even though this row has a position; the fallback covers
  // only an empty classroom.
  fake.Script("/sdk/GetCourseConfig", devicetest::Refuse(-3, "busy"));
  auto refused = helper_->GetSpaceByDeviceID({}, "502");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("获取设备空间失败：")) << refused.error().Text();
}

// Without this line the parameterised tests above would not run.
INSTANTIATE_TEST_SUITE_P(MariaDB, Devices, ::testing::Values("mysql"));

}  // namespace
