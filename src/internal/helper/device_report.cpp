// Device states: reports of the platform's own line over MQTT, the mapping
// of their states, and the polled state of the devices driven over HTTP.
#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/helper/device_codes.h"
#include "internal/helper/device_session.h"
#include "internal/helper/fan_out.h"
#include "internal/helper/helper.h"
#include "messaging/topic/topic.h"

namespace internal::helper {

namespace log = framework::log;
using framework::errors::Fail;

namespace {
constexpr std::int64_t kRefreshPageSize = 20;
}  // namespace

std::int64_t convertState(std::int64_t reported) {
  switch (reported) {
    case 0:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 0;
    default:
      return -1;
  }
}

Status DeviceHelper::HandleDeviceReportMsg(const tools::request::Context&,
                                           const messaging::protocol::RecordDeviceReportReq& report) {
  // The id is matched against the central-control id, where every device
  // added by address holds "", and later becomes a level of the device's
  // control topic.
  if (report.DeviceID.empty()) return Fail("device report refused: empty devId");
  if (!messaging::topic::IsTopicLevel(report.DeviceID)) {
    return Fail("device report refused: devId is not a single topic level");
  }

  auto found = store_.GetDeviceByCentralControlId(report.DeviceID);
  model::Device row;
  if (found) {
    row = std::move(*found);
    // Only the columns the report carries: a read-and-write-back would undo
    // an edit that lands in between and rewrite logins it could not open.
    if (auto st = store_.UpdateReportedDevice(row.ID, report.IP, report.Name, report.Location); !st) {
      return Fail(st.error());
    }
  } else if (found.error().Is(dao::kRecordNotFound)) {
    row.Name = report.Name;
    row.IP = report.IP;
    row.Position = report.Location;
    row.DeviceID = report.DeviceID;
    row.CentralControlID = report.DeviceID;
    row.SubID = report.ID;
    row.Type = kOwnLineType;
    if (auto st = store_.AddMorvaleDevice(row); !st) return Fail(st.error());
  } else {
    return Fail(found.error());
  }

  log::Infof("update device status:id={},status={}", row.ID, static_cast<int>(report.State));
  return store_.UpdateDeviceState(row.ID, convertState(report.State));
}

std::int64_t DeviceHelper::getState(const tools::request::Context& ctx, const model::Device& row) {
  auto device = RegistrySession(ctx, row);
  if (!device) return -1;
  auto status = (*device)->GetRecordStatus(ctx, 0, "major");
  if (!status) return -1;
  return status->record_status;
}

Status DeviceHelper::RefreshDeviceStatus(const tools::request::Context& ctx, const std::vector<std::int64_t>& ids) {
  for (std::int64_t page = 0;; ++page) {
    auto list = store_.DeviceList("", "", page, kRefreshPageSize, ids);
    if (!list) return Fail(list.error());
    const auto& [rows, total] = *list;

    // Devices of the own line report their state; every other type is
    // driven over HTTP and polled.
    std::vector<model::Device> polled;
    for (const auto& row : rows) {
      if (row.Type != kOwnLineType) polled.push_back(row);
    }
    StateTable states;
    FanOut(
        polled,
        [this, &states, ctx](const model::Device& row) { states.Store(std::to_string(row.ID), getState(ctx, row)); },
        [&states](const model::Device& row, const std::string& reason) {
          log::Errorf("refresh state of device {}: {}", row.ID, reason);
          states.Store(std::to_string(row.ID), -1);
        });
    for (const auto& row : polled) {
      (void)store_.UpdateDeviceState(row.ID, states.Load(std::to_string(row.ID)).first);
    }

    if ((page + 1) * kRefreshPageSize >= total) return {};
  }
}

}  // namespace internal::helper
