#pragma once
// The business layer over a private MariaDB database and Redis, with fake
// recording devices on loopback, the discovery sweep and the date-folder
// clock replaced, and detached work run inline.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fakes/recorddevice/fake_device.h"
#include "framework/config/config.h"
#include "framework/config/live.h"
#include "framework/tools/datetime.h"
#include "framework/tools/md5.h"
#include "internal/dao/fixture.h"
#include "internal/helper/helper.h"
#include "internal/model/ftp_config.h"
#include "messaging/mqtt/mqtt.h"
#include "messaging/protocol/sign/sign.h"
#include "support/services.h"
#include "tools/api/context.h"
#include "tools/recorddevice/mapper.h"
#include "tools/request/context.h"

namespace devicetest {

namespace rd = tools::recorddevice;
using framework::json::Json;
using internal::model::Device;

// The FTP target every test configures.
inline std::string FtpServerYaml(const std::string& time_start = "08:30", const std::string& port = "2121") {
  return fmt::format(
      "ftp_server:\n  host: 10.1.2.3\n  port: {}\n  username: ftpuser\n  password: ftp-secret\n"
      "  resource_upload: true\n  auto_upload: true\n  load_history: false\n  delete_after_upload: true\n"
      "  time_upload: true\n  time_start: '{}'\n  time_end: '18:05'\n",
      port, time_start);
}

// The device refuses the call with this result and message.
inline fakes::DeviceScript Refuse(std::int64_t result, std::string message, int times = -1) {
  fakes::DeviceScript s;
  s.result = result;
  s.err_msg = std::move(message);
  s.times = times;
  return s;
}

// The device answers success without "data".
inline fakes::DeviceScript NoData(int times = -1) {
  fakes::DeviceScript s;
  s.data = Json();
  s.times = times;
  return s;
}

class DeviceHelperTest : public daotest::SqlDaoTest {
 protected:
  void SetUp() override {
    SqlDaoTest::SetUp();
    if (HasFatalFailure()) return;
    // Device states live in the shared Redis under the row id: ids of our
    // own keep concurrent test runs apart.
    static std::mt19937_64 rng{std::random_device{}()};
    auto base = std::uniform_int_distribution<std::int64_t>(1'000'000'000'000, 9'000'000'000'000)(rng);
    auto altered = db_->Exec(fmt::format("ALTER TABLE devices AUTO_INCREMENT = {}", base));
    ASSERT_TRUE(altered) << altered.error().Text();

    upload_dir_ = std::filesystem::temp_directory_path() / daotest::UniqueName("stelvo_upload");
    // The registry's sessions log in with the process-wide default login.
    tools::recorddevice::SetDefaultLogin(framework::config::Live<std::string>::Fixed("admin"));
    LoadConfig(FtpServerYaml());
    helper_ =
        std::make_unique<internal::helper::Helper>(tools::netdisk::NewNetdiskClient("k", "s", "g"), *dao_, Options());
  }

  // The business layer's options from the test's settings, with the sweep
  // and the clock replaced and detached work run inline.
  internal::helper::HelperOptions Options() {
    internal::helper::HelperOptions o;
    o.upload_path = settings_.GetString("project.uploadPath");
    o.devices.ftp_server = [this] { return internal::model::NewFTPConfig(settings_.GetSection("ftp_server")); };
    o = internal::helper::WithDefaults(std::move(o));
    o.devices.sweep = [this](const tools::request::Context&, const std::string& cidr) {
      swept_.push_back(cidr);
      return sweep_answer_;
    };
    o.spawn = [this](std::function<void()> work) -> framework::errors::Status {
      ++spawned_;
      work();
      return {};
    };
    o.clock = clock_;
    return o;
  }

  void TearDown() override {
    for (const auto& address : addresses_) rd::GetMapper().Delete(address);
    fakes_.clear();
    if (mqtt_) {
      messaging::mqtt::SwapDefault(previous_mqtt_);
      mqtt_.reset();
      messaging::protocol::sign::SetSalt(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(upload_dir_, ec);
    SqlDaoTest::TearDown();
  }

  // The settings the business layer is built from; the FTP target is read
  // at each push, so a new one counts at once.
  void LoadConfig(const std::string& ftp_yaml) {
    ASSERT_TRUE(settings_.LoadText(fmt::format("project:\n  uploadPath: {}\n{}", upload_dir_.string(), ftp_yaml)));
  }

  // A fake device answering on loopback; its address is dropped from the
  // registry at the end.
  fakes::FakeRecordDevice& StartFake(fakes::FakeRecordDevice::Options o = {}) {
    auto fake = std::make_unique<fakes::FakeRecordDevice>(std::move(o));
    auto st = fake->Start();
    EXPECT_TRUE(st) << st.error().Text();
    addresses_.insert(fake->Address());
    fakes_.push_back(std::move(fake));
    return *fakes_.back();
  }
  // An address where nothing answers.
  std::string OfflineAddress() {
    fakes::FakeRecordDevice fake;
    EXPECT_TRUE(fake.Start());
    std::string address = fake.Address();
    fake.Stop();
    addresses_.insert(address);
    return address;
  }

  Device AddRow(const std::string& ip, std::int8_t type, const std::string& device_id, const std::string& name = "dev",
                const std::string& username = "", const std::string& password = "") {
    Device d;
    d.IP = ip;
    d.Type = type;
    d.DeviceID = device_id;
    d.Name = name;
    d.Username = username;
    d.Password = password;
    auto st = dao_->AddMorvaleDevice(d);
    EXPECT_TRUE(st) << st.error().Text();
    return d;
  }
  Device Row(std::int64_t id) { return dao_->GetDeviceByID(id).value_or(Device{}); }

  // Paths the fake received, in order.
  static std::vector<std::string> Paths(const fakes::FakeRecordDevice& fake) {
    std::vector<std::string> out;
    for (const auto& r : fake.Requests()) out.push_back(r.path);
    return out;
  }

  // "address: reason" lines of a batch error after its sentence.
  static std::multiset<std::string> Lines(const std::string& text, const std::string& sentence) {
    EXPECT_TRUE(text.starts_with(sentence)) << text;
    std::multiset<std::string> out;
    std::string rest = text.substr(std::min(sentence.size(), text.size()));
    EXPECT_TRUE(rest.empty() || rest.back() == '\n') << text;
    for (auto pos = rest.find('\n'); pos != std::string::npos; pos = rest.find('\n')) {
      out.insert(rest.substr(0, pos));
      rest.erase(0, pos + 1);
    }
    return out;
  }

  // A client of our own on the shared broker behind the free publish calls,
  // and the signing salt the own-line fakes check.
  void ConnectMqtt(const std::string& salt) {
    messaging::mqtt::ManagerOptions o;
    o.password = testsupport::Mqtt().password;
    o.port = testsupport::Mqtt().port;
    o.retry_period = std::chrono::milliseconds(200);
    mqtt_ = std::make_unique<messaging::mqtt::Manager>(o);
    messaging::mqtt::Config cfg;
    cfg.Broker = testsupport::Mqtt().host;
    const std::string name = daotest::UniqueName("devicetest");
    ASSERT_EQ(mqtt_->RegisterSubscribeHandler(name, 1, nullptr, cfg), 0);
    for (int i = 0; i < 500 && !mqtt_->IsConnected(name + "_0"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(mqtt_->IsConnected(name + "_0"));
    previous_mqtt_ = messaging::mqtt::SwapDefault(mqtt_.get());
    messaging::protocol::sign::SetSalt([salt] { return salt; });
  }

  tools::api::Context ctx_ = tools::api::Context::Detached();
  framework::config::Store settings_;
  std::unique_ptr<internal::helper::Helper> helper_;
  std::filesystem::path upload_dir_;
  std::chrono::system_clock::time_point now_ = framework::tools::LocalTime(2024, 3, 5, 10, 0, 0);
  std::shared_ptr<framework::tools::ManualClock> clock_ = std::make_shared<framework::tools::ManualClock>(now_);
  framework::errors::Result<std::vector<rd::BasicInfo>> sweep_answer_ = std::vector<rd::BasicInfo>{};
  std::vector<std::string> swept_;
  int spawned_ = 0;
  std::vector<std::unique_ptr<fakes::FakeRecordDevice>> fakes_;
  std::set<std::string> addresses_;
  std::unique_ptr<messaging::mqtt::Manager> mqtt_;
  messaging::mqtt::Manager* previous_mqtt_ = nullptr;
};

}  // namespace devicetest
