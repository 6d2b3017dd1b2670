#pragma once
// The device half of the business layer: the catalogue of devices and their
// states, batch operations, set-up, discovery and director settings. Built
// once inside Helper, which offers its operations.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/middleware/background.h"
#include "framework/server/kit/context.h"
#include "framework/tools/clock.h"
#include "framework/utils/json/json.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper_options.h"
#include "internal/helper/run_bound.h"
#include "internal/protocol/device.h"
#include "messaging/protocol/protocol.h"
#include "tools/api/context.h"
#include "tools/recorddevice/mapper.h"
#include "tools/request/context.h"

namespace internal::helper {

using framework::errors::Result;
using framework::errors::Status;

class DeviceHelper {
 public:
  // Takes the options with their defaults set (WithDefaults).
  DeviceHelper(dao::Dao& store, const HelperOptions& options);

  // The places of device-status refreshes in flight, shared with the
  // scheduled refresh.
  const std::shared_ptr<RunBound>& StatusRefreshes() const { return status_refreshes_; }

  // ---- Devices ----
  // Web operations take the request's Context (audit lines); device calls
  // inside them run on a background request context, bounded by the device
  // sessions' own time-outs.

  // One page of devices, each the row's public map with "status" (the cached
  // recording state, -1 when there is none), and the total count.
  Result<dao::ListPage<model::DeviceListItem>> DeviceList(const tools::api::Context& ctx,
                                                          const protocol::DeviceListReq& req);
  // Adds a device driven over HTTP and pushes its name to it (a device that
  // does not answer is only logged).
  Status CreateDevice(const tools::api::Context& ctx, const std::string& device_id, const std::string& ip,
                      const std::string& name, const std::string& position, const std::string& username,
                      const std::string& password);
  Status UpdateDevice(const tools::api::Context& ctx, std::int64_t id, const protocol::ModifyDeviceReq& req);
  Status DeleteDevice(const tools::api::Context& ctx, std::int64_t id);
  // A report of a device of the platform's own line (MQTT delivery thread:
  // stores only, never calls a device).
  Status HandleDeviceReportMsg(const tools::request::Context& ctx,
                               const messaging::protocol::RecordDeviceReportReq& report);
  // Polls the recording state of the devices driven over HTTP (every type
  // but 2) among the rows with the ids (none: all rows), 20 rows at a time.
  Status RefreshDeviceStatus(const tools::request::Context& ctx, const std::vector<std::int64_t>& ids = {});
  // The classroom of the device with the numeric device id.
  Result<std::string> GetSpaceByDeviceID(const tools::request::Context& ctx, const std::string& device_id);

  // Batch operations: one thread per selected device; one error listing
  // every failed device ("address: reason" lines) when any failed.
  Status BatchControl(const tools::api::Context& ctx, const std::vector<std::int64_t>& ids, bool selected_all,
                      const std::string& action);
  // Pushes the configured FTP upload target to the device at the address.
  Status SetFTP(const tools::api::Context& ctx, const std::string& ip);
  Status BatchSetFTP(const tools::api::Context& ctx, const std::vector<std::int64_t>& ids, bool selected_all);
  // Stores the uploaded firmware under the day's firmware folder, uploads it
  // to each selected device and has it update itself, then removes it.
  Status UpdateROM(const tools::api::Context& ctx, const framework::server::kit::FormFile& file,
                   const std::vector<std::int64_t>& ids, bool selected_all);

  // Set-up, discovery and director settings of devices driven over HTTP.
  Result<protocol::InitDeviceReq> DeviceConfig(const tools::api::Context& ctx, std::int64_t id);
  Status InitDevice(const tools::api::Context& ctx, const protocol::InitDeviceReq& req);
  Status Finder(const tools::api::Context& ctx, const std::string& cidr);
  Result<protocol::PilotConfig> GetPilot(const tools::api::Context& ctx, std::int64_t id);
  Status Poilot(const tools::api::Context& ctx, const protocol::PilotReq& req);

 private:
  // Inside the device operations.
  Result<tools::recorddevice::DevicePtr> getDevice(const tools::request::Context& ctx, const std::string& ip);
  std::int64_t getState(const tools::request::Context& ctx, const model::Device& row);
  Status updateDeviceName(const tools::request::Context& ctx, const std::string& ip, const std::string& username,
                          const std::string& password, const std::string& name);
  Result<std::string> uploadFileGetPath(const tools::request::Context& ctx,
                                        const framework::server::kit::FormFile& file);
  // Removes the firmware files older than a day that an update left
  // behind (a stop in the middle of one); at start.
  void RemoveStaleFirmware() const;
  Status pilotDefault(const tools::request::Context& ctx, tools::recorddevice::RecordDevice& device,
                      std::int32_t pilot_mode, std::int32_t picture_mode, std::int32_t picture_channel,
                      const std::vector<protocol::PicturePosition>& positions);
  Result<std::map<std::int32_t, protocol::PicturePosition>> getChannelStatus(const tools::request::Context& ctx,
                                                                             tools::recorddevice::RecordDevice& device);
  std::chrono::system_clock::time_point Now() const { return clock_->Now(); }

  dao::Dao& store_;
  framework::middleware::Spawner spawn_;
  DeviceOptions devices_;
  std::string upload_path_;
  std::shared_ptr<framework::tools::Clock> clock_;
  std::shared_ptr<RunBound> status_refreshes_;
};

}  // namespace internal::helper
