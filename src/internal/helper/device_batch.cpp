// Operations on several devices at once: recorder control, the FTP upload
// target and firmware updates.
#include <fmt/format.h>

#include "framework/utils/log/log.h"
#include "internal/helper/decimal.h"
#include "internal/helper/device_codes.h"
#include "internal/helper/device_session.h"
#include "internal/helper/fan_out.h"
#include "internal/helper/firmware_file.h"
#include "internal/helper/helper.h"
#include "messaging/api/api.h"

namespace internal::helper {

namespace log = framework::log;
namespace rd = tools::recorddevice;
using framework::errors::Error;
using framework::errors::Fail;

namespace {

// The value of the device's "iDefPath" upload field for firmware.
constexpr std::int64_t kFirmwarePathIndex = 1;

// "HH:MM" as hours and minutes; fewer than two parts is 0:0, a part that is
// no integer 0, parts after the second are ignored.
std::pair<std::int64_t, std::int64_t> HoursMinutes(const std::string& text) {
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  for (auto pos = rest.find(':'); pos != std::string_view::npos; pos = rest.find(':')) {
    parts.push_back(rest.substr(0, pos));
    rest.remove_prefix(pos + 1);
  }
  parts.push_back(rest);
  if (parts.size() < 2) return {0, 0};
  return {ParseDecimal(parts[0]).value_or(0), ParseDecimal(parts[1]).value_or(0)};
}

rd::UploadConfig UploadConfigOf(const model::FTPConfig& c) {
  rd::UploadConfig u;
  u.server_ip = c.Host;
  u.server_port = c.Port;
  u.server_name = c.Username;
  u.server_passwd = c.Password;
  u.enable_res_upload = c.ResourceUpload ? 1 : 0;
  u.record_stop_upload = c.AutoUpload ? 1 : 0;
  u.history_task = c.LoadHistory ? 1 : 0;
  u.enable_upload_del = c.DeleteAfterUpload ? 1 : 0;
  u.enable_time_upload = c.TimeUpload ? 1 : 0;
  std::tie(u.upload_start_time_hh, u.upload_start_time_mm) = HoursMinutes(c.TimeStart);
  std::tie(u.upload_end_time_hh, u.upload_end_time_mm) = HoursMinutes(c.TimeEnd);
  return u;
}

// Every field by name, the password masked.
std::string Describe(const model::FTPConfig& c) {
  return fmt::format(
      "{{Host:{} Port:{} Username:{} Password:****** ResourceUpload:{} AutoUpload:{} LoadHistory:{} "
      "DeleteAfterUpload:{} TimeUpload:{} TimeStart:{} TimeEnd:{}}}",
      c.Host, c.Port, c.Username, c.ResourceUpload, c.AutoUpload, c.LoadHistory, c.DeleteAfterUpload, c.TimeUpload,
      c.TimeStart, c.TimeEnd);
}

}  // namespace

messaging::protocol::RecorderCmd convertRecordAction(std::string_view action) {
  if (action == "start") return 2;
  if (action == "stop") return 3;
  if (action == "pause") return 4;
  if (action == "reboot") return 5;
  return -1;
}

Status DeviceHelper::BatchControl(const tools::api::Context&, const std::vector<std::int64_t>& ids, bool selected_all,
                                  const std::string& action) {
  auto rows = store_.CurrentDeviceList(ids, selected_all);
  if (!rows) return Fail(Error::WithPrefix("获取设备失败：", rows.error()));

  const tools::request::Context dctx = DeviceContext();
  FailureList failures;
  FanOut(
      *rows,
      [&failures, dctx, action](const model::Device& row) {
        if (row.Type == kOwnLineType) {
          auto st = messaging::api::SendRecorderCtrlMsg(row.DeviceID, convertRecordAction(action), row.SubID);
          if (!st) failures.Store(row.IP, st.error().Text());
          return;
        }
        auto device = SessionOrFailure(dctx, row, failures);
        if (!device) return;
        if (auto st = device->Control(dctx, action); !st) failures.Store(row.IP, st.error().Text());
      },
      RecordRefused(failures));

  // The refresh outlives the request: it gets a context and ids of its own,
  // and a place among the status refreshes in flight.
  if (auto place = TakePlace(status_refreshes_)) {
    // The run gives the place back however it ends, and the work gives it
    // back if it never runs.
    auto refreshed = spawn_([this, ids, place]() mutable {
      const auto held = std::move(place);
      if (auto st = RefreshDeviceStatus(tools::request::Context::Background(), ids); !st) {
        log::Errorf("refresh device status error:{}", st.error());
      }
    });
    if (!refreshed) log::Errorf("start device status refresh: {}", refreshed.error());
  } else {
    log::Warnf("refresh device status skipped: {} runs still in flight", status_refreshes_->InFlight());
  }

  if (failures.Len() > 0) return Fail("批量操作失败：" + JoinFailures(failures));
  return {};
}

Status DeviceHelper::SetFTP(const tools::api::Context&, const std::string& ip) {
  const tools::request::Context dctx = DeviceContext();
  auto device = getDevice(dctx, ip);
  if (!device) return Fail(Error::WithPrefix("获取设备失败：", device.error()));
  auto config = devices_.ftp_server();
  if (!config) return Fail(Error::WithPrefix("获取 FTP 配置失败：", config.error()));
  log::Debugf("FTP 配置：{}", Describe(*config));
  if (auto st = (*device)->SetUploadConfig(dctx, UploadConfigOf(*config)); !st) {
    return Fail(Error::WithPrefix("设置 FTP 失败：", st.error()));
  }
  return {};
}

Status DeviceHelper::BatchSetFTP(const tools::api::Context& ctx, const std::vector<std::int64_t>& ids,
                                 bool selected_all) {
  auto rows = store_.CurrentDeviceList(ids, selected_all);
  if (!rows) return Fail(Error::WithPrefix("获取设备失败：", rows.error()));

  FailureList failures;
  FanOut(
      *rows,
      [this, &failures, ctx](const model::Device& row) {
        if (auto st = SetFTP(ctx, row.IP); !st) failures.Store(row.IP, st.error().Text());
      },
      RecordRefused(failures));
  if (failures.Len() > 0) return Fail("批量设置 FTP 失败：" + JoinFailures(failures));
  return {};
}

Status DeviceHelper::UpdateROM(const tools::api::Context&, const framework::server::kit::FormFile& file,
                               const std::vector<std::int64_t>& ids, bool selected_all) {
  auto rows = store_.CurrentDeviceList(ids, selected_all);
  if (!rows) return Fail(Error::WithPrefix("获取设备失败：", rows.error()));
  const tools::request::Context dctx = DeviceContext();
  auto path = uploadFileGetPath(dctx, file);
  if (!path) return Fail(Error::WithPrefix("上传文件失败：", path.error()));
  // Every device has been sent the file (or failed) once the fan-out
  // returns: it goes then, however the call ends.
  struct Removed {
    const std::string& path;
    ~Removed() { RemoveFirmwareFile(path); }
  } removed{*path};

  FailureList failures;
  FanOut(
      *rows,
      [&failures, dctx, path = *path](const model::Device& row) {
        auto device = SessionOrFailure(dctx, row, failures);
        if (!device) return;
        auto uploaded = device->UploadFile(dctx, path, kFirmwarePathIndex);
        if (!uploaded) {
          failures.Store(row.IP, uploaded.error().Text());
          return;
        }
        if (auto st = device->UpdateROM(dctx, uploaded->file_name); !st) {
          failures.Store(row.IP, st.error().Text());
          return;
        }
        // The device restarts to update; its next use logs in afresh.
        rd::GetMapper().Delete(row.IP);
      },
      RecordRefused(failures));
  if (failures.Len() > 0) return Fail("批量更新 ROM 失败：" + JoinFailures(failures));
  return {};
}

}  // namespace internal::helper
