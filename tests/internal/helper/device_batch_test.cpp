// Batch operations: recorder control over HTTP and MQTT, the FTP upload
// target and firmware updates.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device_fixture.h"
#include "fakes/mqtt/device.h"
#include "internal/helper/device_codes.h"
#include "support/log_capture.h"

namespace {

namespace rd = tools::recorddevice;

using devicetest::Device;
using devicetest::DeviceHelperTest;
using devicetest::Json;
using namespace std::chrono_literals;

// Given both to the fakes built by OwnLineDevice and to ConnectMqtt in the tests; signature_ok can
// hold only while the two sides sign with the same salt.
constexpr const char* kSalt = "batch-salt-01";

// Adds three things to the device fixture: fakes reached over MQTT instead of HTTP, uploaded form
// files, and a helper whose background work can be held back. Without DeferSpawns the base options
// run that work inline and count it in spawned_.
class DeviceBatch : public DeviceHelperTest {
 protected:
  // The caller owns the fake and keeps it alive while commands are awaited. A failed start is only
  // recorded as a test failure, so the pointer is returned either way.
  std::unique_ptr<fakes::FakeDevice> OwnLineDevice(const std::string& id) {
    auto m = testsupport::Mqtt();
    auto d = std::make_unique<fakes::FakeDevice>(
        fakes::FakeDevice::Options{m.host, m.port, m.device_user, m.device_password, id, kSalt, 60});
    auto st = d->Start();
    EXPECT_TRUE(st) << st.error().Text();
    return d;
  }
  // Type 2 marks the rows that these tests expect to be driven over MQTT. The id must equal the
  // one its fake was started with, and sub_id comes back as the id of the received command (7 in
  // the first test). The returned row carries the ID that the insert filled in.
  Device OwnLineRow(const std::string& ip, const std::string& device_id, std::int64_t sub_id) {
    Device d;
    d.IP = ip;
    d.Type = 2;
    d.DeviceID = device_id;
    d.CentralControlID = device_id;
    d.SubID = sub_id;
    EXPECT_TRUE(dao_->AddMorvaleDevice(d));
    return d;
  }

  // A form's temporary file, private as the server writes it.
  framework::server::kit::FormFile Upload(const std::string& client_name, const std::string& content) {
    // Placed beside upload_dir_, not inside it, so the tests that look for an empty firmware
    // folder or replace upload_dir_ with a plain file leave the form file alone.
    auto path = upload_dir_.parent_path() / daotest::UniqueName("stelvo_form");
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
    // helper opens the file.
    std::ofstream(path) << content;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    temp_files_.push_back(path);
    framework::server::kit::FormFile f;
    f.field = "file";
    // Independent of the real path: a test can claim the name "" or "a/.." and still hand over a
    // readable file.
    f.filename = client_name;
    f.path = path;
    f.size = content.size();
    return f;
  }
  // A helper whose background work waits in `deferred` until the test runs it.
  void DeferSpawns(std::vector<std::function<void()>>& deferred) {
    // Starts from the usual options and swaps only the spawner, so spawned_ no longer counts. The
    // vector is captured by reference and must live as long as the helper may spawn. As a local of
    // the test it goes, with the work still in it, before the fixture's helper does.
    auto options = Options();
    options.spawn = [&deferred](std::function<void()> work) -> framework::errors::Status {
      deferred.push_back(std::move(work));
      return {};
    };
    // Replaces the helper made in SetUp, so the count of refreshes in flight starts again at zero.
    helper_ = std::make_unique<internal::helper::Helper>(tools::netdisk::NewNetdiskClient("k", "s", "g"), *dao_,
                                                         std::move(options));
  }
  void TearDown() override {
    // Removing a path that is already gone returns false and does not throw, so a test may delete
    // its source file itself.
    for (const auto& p : temp_files_) std::filesystem::remove(p);
    DeviceHelperTest::TearDown();
  }
  std::vector<std::filesystem::path> temp_files_;
};

TEST_P(DeviceBatch, ControlDrivesHttpDevicesAndSignsCommandsForTheOwnLine) {
  ConnectMqtt(kSalt);
  // An ASSERT inside ConnectMqtt returns from that method only; without this check the test would
  // go on with no broker connection.
  if (HasFatalFailure()) return;
  const std::string own_id = daotest::UniqueName("D");
  auto own = OwnLineDevice(own_id);
  auto& fake = StartFake();
  Device http = AddRow(fake.Address(), 1, "1");
  Device discovered = AddRow(fake.Address(), 0, "2");
  Device mqtt_row = OwnLineRow("10.0.0.50", own_id, 7);
  Device unselected = AddRow(fake.Address(), 1, "3");
  // A stored state that differs from the "nothing known" value -1, so the check after the batch
  // shows whether the refresh touched this row.
  ASSERT_TRUE(dao_->UpdateDeviceState(mqtt_row.ID, 2));

  ASSERT_TRUE(helper_->BatchControl(ctx_, {http.ID, discovered.ID, mqtt_row.ID}, false, "start"));
  EXPECT_EQ(fake.RequestsTo("/sdk/StartRecord").size(), 2u);
  // The HTTP calls are finished when BatchControl returns, but the MQTT command travels through
  // the broker, hence a wait with a limit.
  ASSERT_TRUE(own->WaitCommands(1, 3s));
  auto cmds = own->Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(cmds[0].signature_ok) << cmds[0].reason;
  // "start" is command 2 in the table of RecorderCommands below; the id on the next line is the
  // row's SubID.
  EXPECT_EQ(cmds[0].cmd, 2);
  EXPECT_EQ(cmds[0].id, 7);

  // The refresh that follows (run inline here) polls the HTTP devices only.
  EXPECT_EQ(spawned_, 1);
  EXPECT_EQ(dao_->GetDeviceState(http.ID), 1);
  EXPECT_EQ(dao_->GetDeviceState(discovered.ID), 1);
  // Still the 2 stored before the batch, although the row was among the request's ids.
  EXPECT_EQ(dao_->GetDeviceState(mqtt_row.ID), 2);
  EXPECT_EQ(dao_->GetDeviceState(unselected.ID), -1);  // only the request's ids are refreshed
}

TEST_P(DeviceBatch, ControlFailuresListEveryDeviceInOneError) {
  ConnectMqtt(kSalt);
  if (HasFatalFailure()) return;
  const std::string offline = OfflineAddress();
  Device http = AddRow(offline, 1, "1");
  // The slash would split the id over two topic levels, so this row fails with -2 before its fake
  // could matter; none is started for it.
  Device bad_id = OwnLineRow("10.0.0.51", "D1/RecordCtrl", 3);
  // Stored before ids were checked as topic levels: a tab the broker refuses.
  Device tab_id = OwnLineRow("10.0.0.53", "D\t1", 3);

  auto st = helper_->BatchControl(ctx_, {http.ID, bad_id.ID, tab_id.ID}, false, "stop");
  ASSERT_FALSE(st);
  // Lines returns a sorted multiset, because devices are driven on separate threads and the order
  // of their lines in the error is not fixed.
  auto lines = Lines(st.error().Text(), "批量操作失败：");
  ASSERT_EQ(lines.size(), 3u) << st.error().Text();
  EXPECT_TRUE(lines.contains("10.0.0.51: send record ctrl failed, err:-2")) << st.error().Text();
  EXPECT_TRUE(lines.contains("10.0.0.53: send record ctrl failed, err:-2")) << st.error().Text();
  // Only the address is compared, since the rest of the line is the connection error's own text.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(offline + ": "); }),
      1);
  EXPECT_EQ(spawned_, 1);  // the refresh runs after failures too

  // An unknown action fails unsent over HTTP and reaches the own line as -1.
  const std::string own_id = daotest::UniqueName("D");
  auto own = OwnLineDevice(own_id);
  auto& fake = StartFake();
  Device online = AddRow(fake.Address(), 1, "3");
  Device own_row = OwnLineRow("10.0.0.52", own_id, 4);
  st = helper_->BatchControl(ctx_, {online.ID, own_row.ID}, false, "jump");
  ASSERT_FALSE(st);
  // An exact match, which also proves that the MQTT row adds no line: a command that was published
  // counts as success, even when its number is -1.
  EXPECT_EQ(st.error().Text(), "批量操作失败：" + fake.Address() + ": unknown control action \"jump\"\n");
  ASSERT_TRUE(own->WaitCommands(1, 3s));
  EXPECT_EQ(own->Commands()[0].cmd, -1);
  // Every control path is checked, so an unknown action cannot slip through as one of the known
  // ones.
  for (auto path : {"/sdk/StartRecord", "/sdk/StopRecord", "/sdk/PauseRecord", "/sdk/RebootSystem"})
    EXPECT_TRUE(fake.RequestsTo(path).empty()) << path;
}

// Devices are driven at the same time: five that take 300 ms each answer a
// batch in well under the sum.
TEST_P(DeviceBatch, DevicesOfABatchAreDrivenTogether) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    // One fake per row, each with its own delay, so the time measured depends on how the helper
    // spreads the work and not on one server queueing requests.
    auto& fake = StartFake();
    fakes::DeviceScript slow;
    slow.delay = 300ms;
    fake.Script("/sdk/StartRecord", slow);
    ids.push_back(AddRow(fake.Address(), 1, std::to_string(i)).ID);
  }
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(helper_->BatchControl(ctx_, ids, false, "start"));
  // One after another the devices would need 5 x 300 ms = 1.5 s, together about 0.3 s. The limit
  // of 1 s separates the two and leaves room for the refresh, which runs inline here and is part
  // of the measured time.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

// The refresh after a batch outlives the request and takes a place among
// the status refreshes in flight; with every place taken it is skipped.
TEST_P(DeviceBatch, TheRefreshAfterABatchRunsLaterWithinTheBound) {
  auto& fake = StartFake();
  std::vector<std::function<void()>> deferred;
  DeferSpawns(deferred);
  Device row = AddRow(fake.Address(), 1, "1");
  {
    // The request's own values are gone by the time the refresh runs.
    std::vector<std::int64_t> ids = {row.ID};
    auto request = tools::api::Context::Detached();
    ASSERT_TRUE(helper_->BatchControl(request, ids, false, "start"));
  }
  ASSERT_EQ(deferred.size(), 1u);
  // The place is taken when the batch hands the work over, not when the work begins: nothing has
  // run yet and the count is already 1.
  EXPECT_EQ(helper_->StatusRefreshes()->InFlight(), 1);
  // No state is stored before the deferred work runs, so the 1 read further down can only come
  // from the refresh.
  EXPECT_EQ(dao_->GetDeviceState(row.ID), -1);
  deferred[0]();
  EXPECT_EQ(dao_->GetDeviceState(row.ID), 1);
  EXPECT_EQ(helper_->StatusRefreshes()->InFlight(), 0);

  testsupport::LogCapture logs;
  // Takes every place by hand. None is given back, so the next batch finds the bound reached.
  for (int i = 0; i < internal::helper::kMaxStatusRefreshes; ++i) ASSERT_TRUE(helper_->StatusRefreshes()->TryEnter());
  // A skipped refresh does not turn a batch that worked into an error.
  ASSERT_TRUE(helper_->BatchControl(ctx_, {row.ID}, false, "stop"));
  // Still the one entry from the first batch, which stays in the vector after it has run; nothing
  // new reached the spawner.
  EXPECT_EQ(deferred.size(), 1u);
  // The text holds the bound as a plain 3, so a change of kMaxStatusRefreshes needs a change here
  // as well.
  EXPECT_EQ(logs.Count("refresh device status skipped: 3 runs still in flight"), 1) << logs.All();
}

// However the refresh after a batch ends, its place comes back: when it
// throws, and when it is dropped without running.
TEST_P(DeviceBatch, TheRefreshGivesItsPlaceBackWhenItThrowsOrNeverRuns) {
  auto& fake = StartFake();
  std::vector<std::function<void()>> deferred;
  DeferSpawns(deferred);
  Device row = AddRow(fake.Address(), 1, "1");
  // One batch more than there are places: with a bound of 3, four batches succeed, three refreshes
  // are queued and the fourth is skipped.
  for (int i = 0; i < internal::helper::kMaxStatusRefreshes + 1; ++i) {
    ASSERT_TRUE(helper_->BatchControl(ctx_, {row.ID}, false, "start"));
  }
  ASSERT_EQ(deferred.size(), static_cast<std::size_t>(internal::helper::kMaxStatusRefreshes));
  EXPECT_EQ(helper_->StatusRefreshes()->InFlight(), internal::helper::kMaxStatusRefreshes);

  // The refresh fails, and logging its failure throws.
  ASSERT_TRUE(db_->Exec("ALTER TABLE devices RENAME TO devices_gone"));
  {
    // This capture throws when the named message is logged. The renamed table makes the refresh
    // fail, so it logs that message and the exception leaves the work itself.
    testsupport::LogCapture failing(framework::log::Level::Info, "refresh device status error:");
    EXPECT_THROW(deferred[0](), std::runtime_error);
  }
  // Put back before the next checks, since later use of the database expects the table under its
  // own name.
  ASSERT_TRUE(db_->Exec("ALTER TABLE devices_gone RENAME TO devices"));
  // Just the place of the work that threw is free again; the two still waiting keep theirs.
  EXPECT_EQ(helper_->StatusRefreshes()->InFlight(), internal::helper::kMaxStatusRefreshes - 1);

  // Dropped unrun (a spawner that took the work and lost it).
  deferred.clear();
  // The entry that already ran is destroyed along with the two that did not. Zero, and not -1,
  // shows that a place is returned once per refresh.
  EXPECT_EQ(helper_->StatusRefreshes()->InFlight(), 0);
}

// An empty id list with the "all" flag off means no device for the operation itself but every
// device for the refresh that follows.
TEST_P(DeviceBatch, EmptySelectionSucceedsAndStillRefreshes) {
  auto& fake = StartFake();
  Device row = AddRow(fake.Address(), 1, "1");
  ASSERT_TRUE(helper_->BatchSetFTP(ctx_, {}, false));
  EXPECT_TRUE(fake.Requests().empty());
  // No ids for the refresh either, which then covers every device.
  ASSERT_TRUE(helper_->BatchControl(ctx_, {}, false, "start"));
  // One refresh after two calls: BatchSetFTP starts none, BatchControl does so even with nothing
  // to drive.
  EXPECT_EQ(spawned_, 1);
  EXPECT_TRUE(fake.RequestsTo("/sdk/StartRecord").empty());
  EXPECT_EQ(fake.RequestsTo("/sdk/GetRecordStatus").size(), 1u);

  // All selected with no ids: every device is driven, then every one refreshed.
  Device other = AddRow(fake.Address(), 0, "2");
  ASSERT_TRUE(helper_->BatchControl(ctx_, {}, true, "pause"));
  // Both rows carry the address of the same fake, so its log counts one request for each row.
  EXPECT_EQ(fake.RequestsTo("/sdk/PauseRecord").size(), 2u);
  EXPECT_EQ(spawned_, 2);
  EXPECT_EQ(dao_->GetDeviceState(row.ID), 2);
  EXPECT_EQ(dao_->GetDeviceState(other.ID), 2);
}

// The expected fields follow from FtpServerYaml: "08:30" becomes hour 8 and minute 30, "18:05"
// becomes 18 and 5, each switch becomes 0 or 1. The log keeps the times as text and shows
// asterisks for the password.
TEST_P(DeviceBatch, SetFtpSendsTheConfiguredTargetAndMasksThePassword) {
  testsupport::LogCapture logs;
  auto& a = StartFake();
  auto& b = StartFake();
  AddRow(a.Address(), 1, "1");
  AddRow(b.Address(), 2, "2");  // the FTP target goes to every type
  ASSERT_TRUE(helper_->BatchSetFTP(ctx_, {}, true));
  const Json want = Json::parse(R"({"serverIp":"10.1.2.3","serverPort":2121,"serverName":"ftpuser",
      "serverPasswd":"ftp-secret","serverDir":"","maxTaskCnt":0,"curTaskcnt":0,"enableResUpload":1,
      "recordStopUpload":1,"enableUploadDel":1,"historyTask":0,"enableTimeUpload":1,"uploadStartTimeHH":8,
      "uploadStartTimeMM":30,"uploadEndTimeHH":18,"uploadEndTimeMM":5})");
  EXPECT_EQ(a.State("upload"), want);
  EXPECT_EQ(b.State("upload"), want);
  // One line for each of the two devices, with all the settings in it except the password.
  EXPECT_EQ(logs.Count({"level=debug",
                        "FTP 配置：{Host:10.1.2.3 Port:2121 Username:ftpuser Password:****** ResourceUpload:true "
                        "AutoUpload:true LoadHistory:false DeleteAfterUpload:true TimeUpload:true TimeStart:08:30 "
                        "TimeEnd:18:05}"}),
            2)
      << logs.All();
  // Searches everything captured, not just the settings line, so a request body written to the log
  // would fail here too.
  EXPECT_EQ(logs.All().find("ftp-secret"), std::string::npos);
}

// Each switch of the configuration lands in its own field of the device's
// settings (one switch on at a time, so a swap shows).
TEST_P(DeviceBatch, SetFtpSendsEachSwitchInItsOwnField) {
  auto& fake = StartFake();
  AddRow(fake.Address(), 1, "1");
  const std::pair<std::string, std::string> switches[] = {{"resource_upload", "enableResUpload"},
                                                          {"auto_upload", "recordStopUpload"},
                                                          {"load_history", "historyTask"},
                                                          {"delete_after_upload", "enableUploadDel"},
                                                          {"time_upload", "enableTimeUpload"}};
  for (const auto& [on, on_field] : switches) {
    std::string yaml = "ftp_server:\n  host: 10.1.2.3\n  port: 21\n";
    // Writes all five switches each time, true for the chosen one and false for the rest.
    for (const auto& [key, field] : switches) yaml += fmt::format("  {}: {}\n", key, key == on);
    // The helper reads the target through a callback at each push, so new settings count without
    // building another helper.
    LoadConfig(yaml);
    ASSERT_TRUE(helper_->SetFTP(ctx_, fake.Address())) << on;
    Json got = fake.State("upload");
    // All five fields are compared in each round. With load_history on, historyTask must be 1 and
    // the other four 0; two swapped fields would fail in both of their rounds.
    for (const auto& [key, field] : switches) EXPECT_EQ(got[field], key == on ? 1 : 0) << on << " -> " << field;
  }
}

TEST_P(DeviceBatch, SetFtpReadsUploadTimesAsHoursAndMinutes) {
  auto& fake = StartFake();
  AddRow(fake.Address(), 1, "1");
  struct Case {
    std::string text;
    int hh, mm;
  };
  // The text is split at colons. Without one ("8") both parts are 0, and a third part ("8:30:59")
  // is ignored. A part that is not wholly a number counts as 0 without spoiling the other: "aa:30"
  // gives 0 and 30. In " 8:5x" the leading space and the trailing letter each cost their part,
  // while the sign in "+8" is accepted.
  const Case cases[] = {{"08:30", 8, 30}, {"8", 0, 0},     {"8:30:59", 8, 30}, {"aa:30", 0, 30},
                        {" 8:5x", 0, 0},  {"+8:05", 8, 5}, {"", 0, 0}};
  for (const auto& c : cases) {
    LoadConfig(devicetest::FtpServerYaml(c.text));
    ASSERT_TRUE(helper_->SetFTP(ctx_, fake.Address())) << c.text;
    Json got = fake.State("upload");
    EXPECT_EQ(got["uploadStartTimeHH"], c.hh) << c.text;
    EXPECT_EQ(got["uploadStartTimeMM"], c.mm) << c.text;
  }
}

TEST_P(DeviceBatch, SetFtpFailures) {
  auto& fake = StartFake();
  AddRow(fake.Address(), 1, "1");
  // No row has this address. The sentence stands twice in the expected text because two steps on
  // the way up each put it in front.
  auto unknown = helper_->SetFTP(ctx_, "10.9.9.9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "获取设备失败：获取设备失败：record not found");

  // The settings load without complaint; the port is only parsed at the push, which is where the
  // error appears.
  LoadConfig(devicetest::FtpServerYaml("08:30", "not-a-port"));
  auto bad_config = helper_->SetFTP(ctx_, fake.Address());
  ASSERT_FALSE(bad_config);
  EXPECT_TRUE(bad_config.error().Text().starts_with("获取 FTP 配置失败：port: ")) << bad_config.error().Text();

  // Valid settings again, so that the device's refusal is the one thing left that can fail.
  LoadConfig(devicetest::FtpServerYaml());
  fake.Script("/sdk/SetUploadConfig", devicetest::Refuse(-1, "disk full"));
  auto refused = helper_->SetFTP(ctx_, fake.Address());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("设置 FTP 失败：")) << refused.error().Text();
  EXPECT_NE(refused.error().Text().find("disk full"), std::string::npos);

  // Two failing devices: one line each.
  const std::string off1 = OfflineAddress(), off2 = OfflineAddress();
  // Rows exist, yet nothing answers at their addresses. They fail in the same lookup as an address
  // without a row, so each line below carries the same doubled sentence.
  Device r1 = AddRow(off1, 1, "2"), r2 = AddRow(off2, 1, "3");
  auto batch = helper_->BatchSetFTP(ctx_, {r1.ID, r2.ID}, false);
  ASSERT_FALSE(batch);
  auto lines = Lines(batch.error().Text(), "批量设置 FTP 失败：");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& address : {off1, off2}) {
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& l) { return l.starts_with(address + ": 获取设备失败：获取设备失败："); }),
        1)
        << batch.error().Text();
  }
}

TEST_P(DeviceBatch, FirmwareGoesToOnlineDevicesWhichLeaveTheRegistry) {
  // The mask belongs to the whole process. It is fixed for the update alone and put back before
  // the first ASSERT, which could leave the test early.
  const mode_t old_mask = ::umask(022);
  auto& online = StartFake();
  const std::string offline = OfflineAddress();
  Device a = AddRow(online.Address(), 1, "1");
  Device b = AddRow(offline, 1, "2");

  // Only the last part of the client's path is used, space included, which gives "/tmp/update/fw
  // v2.bin" on the device. The local folder "2024-03-05" is named after the fixture's manual
  // clock, not the real date.
  auto st = helper_->UpdateROM(ctx_, Upload("C:/builds/fw v2.bin", "ROM-BYTES"), {a.ID, b.ID}, false);
  ::umask(old_mask);
  ASSERT_FALSE(st);
  auto lines = Lines(st.error().Text(), "批量更新 ROM 失败：");
  // A single line: the device that took the file is not mentioned, and its success does not hide
  // the other's failure.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines.begin()->starts_with(offline + ": ")) << st.error().Text();

  EXPECT_EQ(online.Firmware(), (std::map<std::string, std::string>{{"/tmp/update/fw v2.bin", "ROM-BYTES"}}));
  // The update names the same path that the upload wrote.
  EXPECT_EQ(online.State("updatedRom"), "/tmp/update/fw v2.bin");
  EXPECT_EQ(online.State("uploadPathIndex"), "1");
  // The second member tells whether the address was found; the updated device must no longer be
  // registered.
  EXPECT_FALSE(rd::GetMapper().Load(online.Address()).second);

  // Every device was sent it or failed: the file is gone.
  EXPECT_TRUE(std::filesystem::is_empty(upload_dir_ / "firmware" / "2024-03-05"));
}

// At start the firmware files an update left behind more than a day ago go;
// newer ones and the day folders' logos stay.
TEST_P(DeviceBatch, StaleFirmwareGoesAtStart) {
  namespace fs = std::filesystem;
  // Ages count back from the fixture's fixed time. The stamp is set after the stream has closed,
  // as a later write would renew it.
  auto write = [&](const fs::path& p, std::chrono::hours age) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    fs::last_write_time(p, std::chrono::file_clock::from_sys(now_ - age));
  };
  const fs::path firmware = upload_dir_ / "firmware";
  write(firmware / "2024-03-03" / "old.bin", std::chrono::hours(48));
  write(firmware / "2024-03-04" / "recent.bin", std::chrono::hours(2));
  // Shares a folder with recent.bin: at 25 hours it is past the limit of one day, so the file goes
  // while the folder stays for its neighbour. Age is judged per file, not by the folder's name.
  write(firmware / "2024-03-04" / "older.bin", std::chrono::hours(25));
  fs::create_directories(firmware / "2024-03-02");  // emptied by an update
  write(upload_dir_ / "2024-03-01" / "logo.png", std::chrono::hours(96));
  fs::create_directories(upload_dir_ / "elsewhere");
  std::ofstream(upload_dir_ / "elsewhere" / "keep.bin") << "x";
  fs::last_write_time(upload_dir_ / "elsewhere" / "keep.bin",
                      std::chrono::file_clock::from_sys(now_ - std::chrono::hours(72)));
  // The file behind this link is 72 hours old and would be deleted if the cleaning followed links
  // out of the firmware folder.
  fs::create_directory_symlink(upload_dir_ / "elsewhere", firmware / "linked");

  // The cleaning happens while a helper is built. The one from SetUp existed before these files
  // did, so a second is needed.
  helper_ =
      std::make_unique<internal::helper::Helper>(tools::netdisk::NewNetdiskClient("k", "s", "g"), *dao_, Options());
  EXPECT_FALSE(fs::exists(firmware / "2024-03-03"));
  EXPECT_FALSE(fs::exists(firmware / "2024-03-02"));
  EXPECT_FALSE(fs::exists(firmware / "2024-03-04" / "older.bin"));
  EXPECT_TRUE(fs::exists(firmware / "2024-03-04" / "recent.bin"));
  EXPECT_TRUE(fs::exists(upload_dir_ / "2024-03-01" / "logo.png"));
  EXPECT_TRUE(fs::exists(upload_dir_ / "elsewhere" / "keep.bin"));
}

TEST_P(DeviceBatch, FirmwareThatCannotBeStoredReachesNoDevice) {
  auto& fake = StartFake();
  Device row = AddRow(fake.Address(), 1, "1");

  // The same name twice on one day: each upload sends its own bytes, and
  // neither file stays.
  ASSERT_TRUE(helper_->UpdateROM(ctx_, Upload("fw.bin", "LONGER-FIRST"), {row.ID}, false));
  EXPECT_EQ(fake.Firmware().at("/tmp/update/fw.bin"), "LONGER-FIRST");
  ASSERT_TRUE(helper_->UpdateROM(ctx_, Upload("fw.bin", "SECOND"), {row.ID}, false));
  // The second content is shorter on purpose: written over the first file without cutting it, the
  // device would get "SECOND-FIRST".
  EXPECT_EQ(fake.Firmware().at("/tmp/update/fw.bin"), "SECOND");
  EXPECT_TRUE(std::filesystem::is_empty(upload_dir_ / "firmware" / "2024-03-05"));
  // From here on no request may arrive; the last check of the test covers every failure below at
  // once.
  fake.ClearLog();

  struct Case {
    std::string name, prefix;
    bool remove_source = false;
  };
  // The first four names have no usable last part: empty, "." or "..". The fifth is a good name
  // whose temporary file is missing, so it fails one step later, at reading.
  const Case cases[] = {
      {"", "上传文件失败：创建文件失败：invalid file name \"\""},
      {".", "上传文件失败：创建文件失败：invalid file name \".\""},
      {"a/..", "上传文件失败：创建文件失败：invalid file name \"a/..\""},
      {"dir/", "上传文件失败：创建文件失败：invalid file name \"dir/\""},
      {"fw.bin", "上传文件失败：读取文件失败：open ", true},
  };
  for (const auto& c : cases) {
    auto file = Upload(c.name, "X");
    if (c.remove_source) std::filesystem::remove(file.path);
    auto st = helper_->UpdateROM(ctx_, file, {row.ID}, false);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Text().starts_with(c.prefix)) << st.error().Text();
  }

  // The disk takes no bytes (a file size limit of 0 stands in for a full disk).
  auto form = Upload("full.bin", "X");
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write return an error that the helper can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Lowers the soft limit only. With the hard limit untouched, an ordinary process may raise the
  // soft one again.
  rlimit none{0, old_limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  auto full = helper_->UpdateROM(ctx_, form, {row.ID}, false);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  // Checked only after limit and handler are back: a return before that would leave later tests
  // unable to write files.
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().Text().starts_with("上传文件失败：写入文件失败：write ")) << full.error().Text();

  // The upload folder's place is taken by a file.
  std::filesystem::remove_all(upload_dir_);
  std::ofstream(upload_dir_) << "not a folder";
  auto st = helper_->UpdateROM(ctx_, Upload("fw.bin", "X"), {row.ID}, false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("上传文件失败：创建文件夹失败：")) << st.error().Text();
  EXPECT_TRUE(fake.Requests().empty());
}

// The comparison is exact and minds the case, so "Start" and the empty text get -1 like any
// unknown word.
TEST(RecorderCommands, EachActionHasItsCommand) {
  const std::pair<std::string_view, int> table[] = {{"start", 2},  {"stop", 3}, {"pause", 4}, {"reboot", 5},
                                                    {"Start", -1}, {"", -1},    {"jump", -1}};
  for (auto [action, cmd] : table) EXPECT_EQ(internal::helper::convertRecordAction(action), cmd) << action;
}

// Tests written with TEST_P run only when instantiated; each one here runs once, with the
// parameter "mysql".
INSTANTIATE_TEST_SUITE_P(MariaDB, DeviceBatch, ::testing::Values("mysql"));

}  // namespace
