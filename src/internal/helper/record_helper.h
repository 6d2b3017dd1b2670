#pragma once
// The recordings half of the business layer: the catalogue of courses and
// media, uploads to the cloud drive, sessions through the single sign-on,
// settings, logs and the host. Built once inside Helper, which offers its
// operations.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/middleware/background.h"
#include "framework/middleware/verify_code/verify_code.h"
#include "framework/server/kit/context.h"
#include "framework/tools/clock.h"
#include "framework/utils/json/json.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper_options.h"
#include "internal/util/ftp_path.h"
#include "messaging/protocol/protocol.h"
#include "tools/api/context.h"
#include "tools/netdisk/client.h"
#include "tools/request/context.h"
#include "tools/system/system_info.h"

namespace internal::helper {

using framework::errors::Result;
using framework::errors::Status;

class RecordHelper {
 public:
  // Takes the options with their defaults set (WithDefaults).
  RecordHelper(tools::netdisk::NetdiskClient drive, dao::Dao& store, const HelperOptions& options);

  const tools::netdisk::NetdiskClient& Drive() const { return drive_; }

  // ---- Recordings, uploads, sessions, settings ----
  // The operations that read the session's user take it from the request's
  // values under "user"; without one they fail with "user not found".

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
  // Stores an uploaded logo under "<upload path>/<YYYY-MM-DD>/<name>" and
  // answers its address under "<backend>/upload/".
  Result<std::string> Upload(const tools::api::Context& c, const framework::server::kit::FormFile& file) const;
  Result<dao::ListPage<model::AuditLogListItem>> LogList(const tools::api::Context& c,
                                                         const protocol::LogListRequest& req) const;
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
  const util::FTPPath& Ftp() const { return records_.ftp; }
  std::chrono::system_clock::time_point Now() const { return clock_->Now(); }

  RecordOptions records_;
  std::string upload_path_;
  tools::netdisk::NetdiskClient drive_;
  dao::Dao& store_;
  framework::middleware::Spawner spawn_;
  std::shared_ptr<framework::tools::Clock> clock_;
};

}  // namespace internal::helper
