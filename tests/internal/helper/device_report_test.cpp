// Device states: reports of the platform's own line and the refresh of the
// devices driven over HTTP.
#include "device_fixture.h"
#include "support/log_capture.h"

namespace {

namespace rd = tools::recorddevice;

using devicetest::Device;
using devicetest::DeviceHelperTest;
using devicetest::Json;
using messaging::protocol::RecordDeviceReportReq;

RecordDeviceReportReq Report(std::string dev_id, std::string ip, std::int8_t state) {
  RecordDeviceReportReq r;
  r.DeviceID = std::move(dev_id);
  r.IP = std::move(ip);
  r.Name = "Room " + r.IP;
  r.Location = "floor 1";
  r.State = state;
  r.ID = 9;
  return r;
}

class DeviceReports : public DeviceHelperTest {};

TEST_P(DeviceReports, FirstReportInsertsTheDeviceLaterOnesUpdateIt) {
  testsupport::LogCapture logs;
  ASSERT_TRUE(helper_->HandleDeviceReportMsg({}, Report("CC-1", "10.0.0.5", 3)));
  auto all = dao_->CurrentDeviceList({}, true).value();
  ASSERT_EQ(all.size(), 1u);
  const Device d = all[0];
  EXPECT_EQ(d.Type, 2);
  EXPECT_EQ(d.DeviceID, "CC-1");
  EXPECT_EQ(d.CentralControlID, "CC-1");
  EXPECT_EQ(d.SubID, 9);
  EXPECT_EQ(d.IP, "10.0.0.5");
  EXPECT_EQ(d.Position, "floor 1");
  EXPECT_EQ(dao_->GetDeviceState(d.ID), 2);
  EXPECT_EQ(logs.Count({"level=info", fmt::format("update device status:id={},status=3", d.ID)}), 1) << logs.All();

  ASSERT_TRUE(helper_->HandleDeviceReportMsg({}, Report("CC-1", "10.0.0.6", 2)));
  all = dao_->CurrentDeviceList({}, true).value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ID, d.ID);
  EXPECT_EQ(all[0].IP, "10.0.0.6");
  EXPECT_EQ(all[0].Name, "Room 10.0.0.6");
  EXPECT_EQ(dao_->GetDeviceState(d.ID), 1);
}

TEST_P(DeviceReports, ReportedStatesMapToCachedStates) {
  const std::pair<std::int8_t, std::int64_t> table[] = {{0, 0}, {1, -1}, {2, 1}, {3, 2}, {4, 0}, {7, -1}, {-1, -1}};
  for (auto [reported, cached] : table) {
    ASSERT_TRUE(helper_->HandleDeviceReportMsg({}, Report("CC-2", "10.0.0.7", reported)));
    auto row = dao_->GetDeviceByCentralControlId("CC-2");
    ASSERT_TRUE(row);
    EXPECT_EQ(dao_->GetDeviceState(row->ID), cached) << int(reported);
  }
}

// Devices added by address have an empty central-control id, and the id
// becomes a level of the device's control topic.
TEST_P(DeviceReports, IdsThatCannotNameOneDeviceAreRefusedAndChangeNothing) {
  Device by_address = AddRow("10.0.0.1", 1, "100");
  // The JSON reader turns "\t" and "\u0001" into real characters: a level
  // the broker refuses would cost the connection every log-in shares.
  for (const std::string& id :
       std::vector<std::string>{"", "a/b", "+", "#", std::string("a\0b", 3), "CC\t1", "CC\x01", "CC\xff"}) {
    auto st = helper_->HandleDeviceReportMsg({}, Report(id, "10.9.9.9", 2));
    ASSERT_FALSE(st) << id;
    EXPECT_TRUE(st.error().Text().starts_with("device report refused: ")) << st.error().Text();
  }
  auto all = dao_->CurrentDeviceList({}, true).value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].IP, "10.0.0.1");
  EXPECT_EQ(dao_->GetDeviceState(by_address.ID), -1);
}

// A report writes only what it carries: an edit of the row and logins this
// host cannot open stay as stored.
TEST_P(DeviceReports, AReportLeavesTheColumnsItDoesNotCarry) {
  ASSERT_TRUE(helper_->HandleDeviceReportMsg({}, Report("CC-3", "10.0.0.8", 2)));
  auto row = dao_->GetDeviceByCentralControlId("CC-3").value();
  // Logins sealed under a key this host does not have read back blank.
  internal::dao::CredentialCipher::Key other{};
  internal::dao::DaoOptions o;
  o.cipher = std::make_shared<internal::dao::CredentialCipher>(other);
  internal::dao::Dao elsewhere(db_, nullptr, queue_, o);
  row.Username = "admin";
  row.Password = "theirs";
  row.DeviceID = "edited";
  ASSERT_TRUE(elsewhere.UpdateDevice(row.ID, row));
  auto sealed = db_->QueryRow("SELECT username, password, device_id FROM devices WHERE id = ?", {row.ID});
  ASSERT_TRUE(sealed && *sealed);

  ASSERT_TRUE(helper_->HandleDeviceReportMsg({}, Report("CC-3", "10.0.0.9", 3)));
  auto after = db_->QueryRow("SELECT username, password, device_id, ip, name FROM devices WHERE id = ?", {row.ID});
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((**after).Text("username"), (**sealed).Text("username"));
  EXPECT_EQ((**after).Text("password"), (**sealed).Text("password"));
  EXPECT_EQ((**after).Text("device_id"), "edited");
  EXPECT_EQ((**after).Text("ip"), "10.0.0.9");
  EXPECT_EQ((**after).Text("name"), "Room 10.0.0.9");
  EXPECT_EQ(dao_->GetDeviceState(row.ID), 2);
}

// Rows are read 20 at a time; every type but 2 is polled and stored, a
// device that does not answer is stored as -1.
TEST_P(DeviceReports, RefreshPollsEveryHttpDrivenRowPageByPage) {
  for (int rows : {45, 40}) {
    SCOPED_TRACE(rows);
    auto& recording = StartFake();
    auto& idle = StartFake();
    Json status = recording.State("recordStatus");
    status["recordStatus"] = 1;
    recording.SetState("recordStatus", status);
    const std::string offline = OfflineAddress();

    // The own-line row comes last, so the last page is the one read only
    // when the paging goes on.
    std::vector<Device> polled;
    for (int i = 0; i < rows - 1; ++i) {
      const std::string& ip = i % 3 == 0 ? recording.Address() : i % 3 == 1 ? idle.Address() : offline;
      polled.push_back(AddRow(ip, i % 5 == 0 ? 0 : 1, fmt::format("{}-{}", rows, i)));
    }
    Device own_line = AddRow(recording.Address(), 2, fmt::format("{}-own", rows));
    ASSERT_TRUE(dao_->UpdateDeviceState(own_line.ID, 5));

    std::vector<std::int64_t> ids;
    for (const auto& d : polled) ids.push_back(d.ID);
    ids.push_back(own_line.ID);
    ASSERT_TRUE(helper_->RefreshDeviceStatus({}, ids));

    std::size_t on_recording = 0, on_idle = 0;
    for (const auto& d : polled) {
      std::int64_t want = d.IP == recording.Address() ? 1 : d.IP == idle.Address() ? 0 : -1;
      EXPECT_EQ(dao_->GetDeviceState(d.ID), want) << d.DeviceID;
      on_recording += d.IP == recording.Address();
      on_idle += d.IP == idle.Address();
    }
    EXPECT_EQ(recording.RequestsTo("/sdk/GetRecordStatus").size(), on_recording);
    EXPECT_EQ(idle.RequestsTo("/sdk/GetRecordStatus").size(), on_idle);
    EXPECT_EQ(dao_->GetDeviceState(own_line.ID), 5);
  }
}

TEST_P(DeviceReports, RefreshOfChosenIdsPollsOnlyThose) {
  auto& fake = StartFake();
  Device a = AddRow(fake.Address(), 1, "1");
  Device b = AddRow(fake.Address(), 1, "2");
  ASSERT_TRUE(helper_->RefreshDeviceStatus({}, {b.ID}));
  EXPECT_EQ(fake.RequestsTo("/sdk/GetRecordStatus").size(), 1u);
  EXPECT_EQ(dao_->GetDeviceState(a.ID), -1);
  EXPECT_EQ(dao_->GetDeviceState(b.ID), 0);
}

INSTANTIATE_TEST_SUITE_P(MariaDB, DeviceReports, ::testing::Values("mysql"));

}  // namespace
