#pragma once
// The business layer: one object, built once at start, shared by every
// service. It holds the cloud-drive client and a reference to the process's
// data-access object and keeps no other state (so it needs no lock).
//
//   auto helper = internal::helper::NewHelper(drive, *internal::dao::GetDao());
//   helper->Store().DeviceList(...);   // data-access operations directly
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/middleware/background.h"
#include "framework/middleware/verify_code/verify_code.h"
#include "framework/server/kit/context.h"
#include "framework/tools/clock.h"
#include "framework/utils/json/json.h"
#include "internal/dao/dao.h"
#include "internal/helper/device_options.h"
#include "internal/helper/run_bound.h"
#include "internal/protocol/device.h"
#include "internal/util/ftp_path.h"
#include "messaging/protocol/protocol.h"
#include "tools/api/context.h"
#include "tools/netdisk/client.h"
#include "tools/recorddevice/mapper.h"
#include "tools/request/context.h"
#include "tools/system/system_info.h"

namespace internal::helper {

using framework::errors::Result;
using framework::errors::Status;

class Helper {
 public:
  // `clock` is the time of every operation (sessions, dates of uploads and
  // firmware folders, the settings' current time).
  Helper(tools::netdisk::NetdiskClient drive, dao::Dao& store,
         framework::middleware::Spawner spawn = framework::middleware::StartDetached, DeviceOptions devices = {},
         std::shared_ptr<framework::tools::Clock> clock = framework::tools::DefaultClock());

  // The data-access object, for the operations the layer offers unchanged.
  dao::Dao& Store() const { return store_; }
  const tools::netdisk::NetdiskClient& Drive() const { return drive_; }
  // How detached work (the refresh after a batch, an upload enqueue) is
  // started; tests run it inline or join it.
  const framework::middleware::Spawner& Spawn() const { return spawn_; }
  // The places of device-status refreshes in flight, shared with the
  // scheduled refresh.
  const std::shared_ptr<RunBound>& StatusRefreshes() const { return status_refreshes_; }

  // ---- Devices ----
  // Web operations take the request's Context (audit lines); device calls
  // inside them run on a background request context, bounded by the device
  // sessions' own time-outs.

  // One page of devices, each the row's public map with "status" (the cached
  // recording state, -1 when there is none), and the total count.
  Result<std::pair<std::vector<framework::json::Json>, std::int64_t>> DeviceList(const tools::api::Context& ctx,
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
  // Stores the uploaded firmware under the day's folder, then uploads it to
  // each selected device and has it update itself.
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
  Status pilotDefault(const tools::request::Context& ctx, tools::recorddevice::RecordDevice& device,
                      std::int32_t pilot_mode, std::int32_t picture_mode, std::int32_t picture_channel,
                      const std::vector<protocol::PicturePosition>& positions);
  Result<std::map<std::int32_t, protocol::PicturePosition>> getChannelStatus(const tools::request::Context& ctx,
                                                                             tools::recorddevice::RecordDevice& device);

 public:
  // ---- Recordings, uploads, sessions, settings ----
  // The operations that read the session's user take it from the request's
  // values under "user"; without one they fail with "user not found".

  // What these operations take from outside; the defaults are the real ones.
  struct RecordOptions {
    // UpdateConfigHost rewrites `config_file` when it exists, else `fallback_config_file`.
    std::filesystem::path config_file = "/etc/morvale/config.yaml";
    std::filesystem::path fallback_config_file = "/etc/morvale/stelvo/config.yaml";
    // The FTP root and request prefix; nullopt: the process-wide pair.
    std::optional<util::FTPPath> ftp;
    // Where the host facts of SystemInfo come from.
    tools::system::HostSources host;
  };
  // Set once, before the object is shared.
  void SetRecordOptions(RecordOptions options) { records_ = std::move(options); }

  // Download of one media file: the name offered to the browser and the
  // resolved local file.
  struct MediaDownload {
    std::string name;
    std::string path;
  };

  // Catalogue.
  Result<protocol::RecordListResponse> RecordList(const tools::api::Context& c, protocol::RecordListRequest req) const;
  // Media carry the uploads of one user when they were loaded with them.
  static protocol::RecordListResponseItem courseToResp(const model::Course& course);
  Result<protocol::RecordListResponseItem> RecordDetail(const tools::api::Context& c,
                                                        const protocol::RecordIDRequest& req) const;
  Result<std::vector<protocol::RecordInfoResponseItem>> MediaList(const tools::api::Context& c,
                                                                  const protocol::RecordIDRequest& req) const;
  Status ModifyCourse(const tools::api::Context& c, const protocol::RecordModifyRequest& req) const;
  // Only a stored media file of the course that resolves inside the FTP root.
  Result<MediaDownload> DownloadMedia(const tools::api::Context& c, const protocol::RecordDownloadRequest& req) const;
  Status SaveCourse(const std::string& record_sn, model::Course& course) const;
  Result<std::string> SaveRecord(const std::string& teacher_sn, const std::string& teacher_name,
                                 const std::string& course_name, const std::string& space_name,
                                 std::int64_t space_id) const;
  Status DeleteCourse(const std::string& sn) const;
  Status BackCourse(const std::string& sn) const;
  Status RemoveMedias(const std::string& sn) const;
  Status BatchAction(const std::vector<std::string>& sns, std::int32_t action) const;

  // Uploads to the user's cloud drive.
  Result<protocol::ShareRecordResp> ShareCourse(const tools::api::Context& c,
                                                const protocol::ShareRecordReq& req) const;
  Result<protocol::ShareRecordResp> ShareStatus(const tools::api::Context& c,
                                                const protocol::RecordIDRequest& req) const;
  // The media not yet on the drive, as a job at status 1 (only the media
  // filled in).
  model::ShareDatum medias2ShareDatum(const tools::api::Context& c, const std::string& access_token,
                                      const std::vector<model::Media>& medias) const;
  // Uploads one media file to "/Quarnis/<folder>/<file>" and records it.
  Status UploadMedia(const tools::request::Context& ctx, std::int64_t user_id, const std::string& access_token,
                     std::int64_t media_id, const std::string& local_path) const;

  // Sessions through the single-sign-on application.
  Result<protocol::SiteLoginResponse> Login(const tools::api::Context& c, const protocol::SiteLoginRequest& req) const;
  Result<protocol::SiteLoginResponse> LoginWithoutCaptcha(const tools::api::Context& c,
                                                          const protocol::SiteLoginRequest& req) const;
  // A new session from the platform token; the old one stays alive.
  Result<protocol::SiteLoginResponse> RefreshToken(const tools::request::Context& ctx,
                                                   const messaging::protocol::RefreshByTokenReq& req) const;
  // The session-refresh task: renews the platform token and rewrites the
  // session only while its key exists; a session that is gone ends the chain.
  Status RefreshTokenByUsToken(const tools::request::Context& ctx, const std::string& site_token,
                               const std::string& platform_token) const;
  Status Logout(const tools::api::Context& c, const std::string& token) const;
  Result<protocol::SiteLoginResponseUser> GetUserByToken(const std::string& token) const;
  Result<framework::middleware::verify_code::Code> VerificationCode(const tools::api::Context& c) const;

  // The user's cloud-drive binding.
  // {"need_bind": bool} plus "info" (the account) when bound and accepted.
  Result<framework::json::Json> BaiduCheck(const tools::api::Context& c) const;
  Result<tools::netdisk::UserInfo> BaiduAuth(const tools::api::Context& c, const protocol::BaiduAuthReq& req) const;
  // The cloud-drive token-refresh task.
  Status RefershBaiduToken(const tools::request::Context& ctx, std::int64_t user_id,
                           const std::string& refresh_token) const;
  Status UnbindBaidu(const tools::api::Context& c) const;

  // Settings, logs and the host.
  Result<model::Basic> GetBasic(const tools::api::Context& c) const;
  Status UpdateBasic(const tools::api::Context& c, const std::string& name, const std::string& logo,
                     const std::string& watermark) const;
  Result<std::string> Watermark(const tools::api::Context& c) const;
  // Stores an uploaded logo under "<project.uploadPath>/<YYYY-MM-DD>/<name>"
  // and answers its address under "<project.backend>/upload/".
  Result<std::string> Upload(const tools::api::Context& c, const framework::server::kit::FormFile& file) const;
  Result<std::pair<std::int64_t, std::vector<framework::json::Json>>> LogList(
      const tools::api::Context& c, const protocol::LogListRequest& req) const;
  Status SaveLog(const tools::api::Context& c, model::AuditLog& entry) const;
  Result<std::vector<tools::system::KeyVal>> SystemInfo(const tools::api::Context& c) const;
  // Points "project.frontend", "project.backend" and "ftp_server.host" of
  // the configuration file at a new IPv4 address.
  Status UpdateConfigHost(const tools::request::Context& ctx, const std::string& host) const;

 private:
  Result<protocol::SiteLoginResponse> afterLogin(const tools::request::Context& ctx,
                                                 const messaging::protocol::LoginDataResp& answer) const;
  // The session built from a single-sign-on answer and the index address.
  protocol::SiteLoginResponse NewSession(const messaging::protocol::LoginDataResp& answer, std::string url) const;
  const util::FTPPath& Ftp() const;
  std::chrono::system_clock::time_point Now() const { return clock_->Now(); }

  RecordOptions records_;

 private:
  tools::netdisk::NetdiskClient drive_;
  dao::Dao& store_;
  framework::middleware::Spawner spawn_;
  DeviceOptions devices_;
  std::shared_ptr<framework::tools::Clock> clock_;
  std::shared_ptr<RunBound> status_refreshes_ = std::make_shared<RunBound>(kMaxStatusRefreshes);
};

std::shared_ptr<Helper> NewHelper(tools::netdisk::NetdiskClient drive, dao::Dao& store);

}  // namespace internal::helper
