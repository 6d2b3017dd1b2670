/*
 * Gives callers a single object for device and recording work. Each operation below hands its
 * arguments to one of the two halves and returns that half's answer unchanged, so checks, defaults
 * and error texts belong there and not here. The halves share the store and are built from the
 * same options. A new operation needs its code in a half and a forwarding line here.
 */
#pragma once
// The business layer: one object, built once at start, shared by every
// service. It owns its two halves, devices (DeviceHelper) and recordings
// with sessions and settings (RecordHelper), and offers their operations;
// it holds the cloud-drive client, a reference to the process's
// data-access object and the options it was built from (HelperOptions: it
// reads no setting of its own), and keeps no other state (so it needs no
// lock).
//
//   auto helper = internal::helper::NewHelper(drive, *internal::dao::GetDao(),
//                                             cmd::settings::HelperOptionsFrom(store));
//   helper->Store().DeviceList(...);   // data-access operations directly
#include <memory>
#include <utility>

#include "internal/helper/device_helper.h"
#include "internal/helper/record_helper.h"

namespace internal::helper {

// Device operations are not const while those on recordings are, so code holding a const Helper
// can use the accessors and the recordings part but cannot start work on devices. The reference
// member store_ also rules out assigning one Helper to another.
class Helper {
 public:
  using MediaDownload = RecordHelper::MediaDownload;

  // Empty members of the options take their defaults (WithDefaults).
  Helper(tools::netdisk::NetdiskClient drive, dao::Dao& store, HelperOptions options = {});

  // The data-access object, for the operations the layer offers unchanged.
  dao::Dao& Store() const { return store_; }
  // The client lives inside records_, so the reference is good only as long as this Helper is;
  // copy the client to keep it longer.
  const tools::netdisk::NetdiskClient& Drive() const { return records_.Drive(); }
  // The options it was built from, defaults set: the web API serves the
  // upload folder from them.
  const HelperOptions& Options() const { return options_; }
  // How detached work (the refresh after a batch, an upload enqueue) is
  // started; tests run it inline or join it.
  const framework::middleware::Spawner& Spawn() const { return options_.spawn; }
  // Answers a reference to the half's own pointer. Work that may outlive the Helper has to copy
  // the shared_ptr, which then keeps the RunBound alive by itself.
  const std::shared_ptr<RunBound>& StatusRefreshes() const { return devices_.StatusRefreshes(); }

  // ---- Devices (DeviceHelper) ----
  Result<dao::ListPage<model::DeviceListItem>> DeviceList(const tools::api::Context& ctx,
                                                          const protocol::DeviceListReq& req) {
    return devices_.DeviceList(ctx, req);
  }
  // Six strings stand in a row, so two arguments in the wrong order still compile. Keep the
  // sequence id, address, name, position, user name, password at each call and in the forwarding
  // line.
  Status CreateDevice(const tools::api::Context& ctx, const std::string& device_id, const std::string& ip,
                      const std::string& name, const std::string& position, const std::string& username,
                      const std::string& password) {
    return devices_.CreateDevice(ctx, device_id, ip, name, position, username, password);
  }
  // The row to change is named by id, separately from the request body, so the caller has to bring
  // the two together.
  Status UpdateDevice(const tools::api::Context& ctx, std::int64_t id, const protocol::ModifyDeviceReq& req) {
    return devices_.UpdateDevice(ctx, id, req);
  }
  Status DeleteDevice(const tools::api::Context& ctx, std::int64_t id) { return devices_.DeleteDevice(ctx, id); }
  Status HandleDeviceReportMsg(const tools::request::Context& ctx,
                               const messaging::protocol::RecordDeviceReportReq& report) {
    return devices_.HandleDeviceReportMsg(ctx, report);
  }
  Result<std::string> GetSpaceByDeviceID(const tools::request::Context& ctx, const std::string& device_id) {
    return devices_.GetSpaceByDeviceID(ctx, device_id);
  }
  // Both ids and selected_all are passed on as they came. Nothing here settles what happens when
  // the flag is set and the list is filled too; that choice belongs to DeviceHelper, as it does
  // for BatchSetFTP and UpdateROM.
  Status BatchControl(const tools::api::Context& ctx, const std::vector<std::int64_t>& ids, bool selected_all,
                      const std::string& action) {
    return devices_.BatchControl(ctx, ids, selected_all, action);
  }
  Status SetFTP(const tools::api::Context& ctx, const std::string& ip) { return devices_.SetFTP(ctx, ip); }
  Status BatchSetFTP(const tools::api::Context& ctx, const std::vector<std::int64_t>& ids, bool selected_all) {
    return devices_.BatchSetFTP(ctx, ids, selected_all);
  }
  Status UpdateROM(const tools::api::Context& ctx, const framework::server::kit::FormFile& file,
                   const std::vector<std::int64_t>& ids, bool selected_all) {
    return devices_.UpdateROM(ctx, file, ids, selected_all);
  }
  // The answer has the same type that InitDevice takes, so a configuration read here can be edited
  // and handed to that call without conversion.
  Result<protocol::InitDeviceReq> DeviceConfig(const tools::api::Context& ctx, std::int64_t id) {
    return devices_.DeviceConfig(ctx, id);
  }
  Status InitDevice(const tools::api::Context& ctx, const protocol::InitDeviceReq& req) {
    return devices_.InitDevice(ctx, req);
  }
  Status Finder(const tools::api::Context& ctx, const std::string& cidr) { return devices_.Finder(ctx, cidr); }
  Result<protocol::PilotConfig> GetPilot(const tools::api::Context& ctx, std::int64_t id) {
    return devices_.GetPilot(ctx, id);
  }
  Status Poilot(const tools::api::Context& ctx, const protocol::PilotReq& req) { return devices_.Poilot(ctx, req); }
  // A caller that leaves out ids sends an empty list, not a missing one; DeviceHelper cannot tell
  // the two apart.
  Status RefreshDeviceStatus(const tools::request::Context& ctx, const std::vector<std::int64_t>& ids = {}) {
    return devices_.RefreshDeviceStatus(ctx, ids);
  }

  // ---- Recordings, uploads, sessions, settings (RecordHelper) ----
  Result<protocol::RecordListResponse> RecordList(const tools::api::Context& c, protocol::RecordListRequest req) const {
    // The request is taken by value because RecordHelper changes its copy: a Limit of 0 becomes 20
    // there, and the caller's own request stays as it was.
    return records_.RecordList(c, std::move(req));
  }
  // Static, as the result depends on the course alone. Its upload state is worked out from the
  // loaded media, so a course passed without them reports 0 even if uploads exist.
  static protocol::RecordListResponseItem courseToResp(const model::Course& course) {
    return RecordHelper::courseToResp(course);
  }
  // Fails before the course is loaded when the session's user may not reach it, and the same check
  // opens MediaList, ModifyCourse and DownloadMedia.
  Result<protocol::RecordListResponseItem> RecordDetail(const tools::api::Context& c,
                                                        const protocol::RecordIDRequest& req) const {
    return records_.RecordDetail(c, req);
  }
  // The paths in the answer are request paths under the FTP prefix, not local ones; DownloadMedia
  // expects such a path back.
  Result<std::vector<protocol::RecordInfoResponseItem>> MediaList(const tools::api::Context& c,
                                                                  const protocol::RecordIDRequest& req) const {
    return records_.MediaList(c, req);
  }
  // Both names are sent to the store on each call, empty ones included, so a caller changing one
  // name should send the current value of the other as well.
  Status ModifyCourse(const tools::api::Context& c, const protocol::RecordModifyRequest& req) const {
    return records_.ModifyCourse(c, req);
  }
  // Succeeds only after three steps in a row: the user reaches the course, the store knows the
  // file for that course, and the file resolves inside the FTP root.
  Result<MediaDownload> DownloadMedia(const tools::api::Context& c, const protocol::RecordDownloadRequest& req) const {
    return records_.DownloadMedia(c, req);
  }
  // Takes no context, so no session user is consulted: the course goes straight to the store. It
  // is passed by non-const reference, so callers should not count on it being unchanged
  // afterwards.
  Status SaveCourse(const std::string& record_sn, model::Course& course) const {
    return records_.SaveCourse(record_sn, course);
  }
  // Four strings in a row again: a teacher name given in place of the course name would compile.
  // The string answered is the one the store's CreateRecord gives.
  Result<std::string> SaveRecord(const std::string& teacher_sn, const std::string& teacher_name,
                                 const std::string& course_name, const std::string& space_name,
                                 std::int64_t space_id) const {
    return records_.SaveRecord(teacher_sn, teacher_name, course_name, space_name, space_id);
  }
  // Like the three operations after it, this works from the serial number alone and has no user to
  // check, so a caller acting for a user must settle that user's right first.
  Status DeleteCourse(const std::string& sn) const { return records_.DeleteCourse(sn); }
  Status BackCourse(const std::string& sn) const { return records_.BackCourse(sn); }
  Status RemoveMedias(const std::string& sn) const { return records_.RemoveMedias(sn); }
  Status BatchAction(const std::vector<std::string>& sns, std::int32_t action) const {
    return records_.BatchAction(sns, action);
  }
  Result<protocol::ShareRecordResp> ShareCourse(const tools::api::Context& c,
                                                const protocol::ShareRecordReq& req) const {
    return records_.ShareCourse(c, req);
  }
  Result<protocol::ShareRecordResp> ShareStatus(const tools::api::Context& c,
                                                const protocol::RecordIDRequest& req) const {
    return records_.ShareStatus(c, req);
  }
  // Returns a plain value and not a Result, so a caller gets no error from it and has to look at
  // the media in the job instead.
  model::ShareDatum medias2ShareDatum(const tools::api::Context& c, const std::string& access_token,
                                      const std::vector<model::Media>& medias) const {
    return records_.medias2ShareDatum(c, access_token, medias);
  }
  // The user is named by argument, not read from a session, which lets detached work call this
  // after the web request has ended.
  Status UploadMedia(const tools::request::Context& ctx, std::int64_t user_id, const std::string& access_token,
                     std::int64_t media_id, const std::string& local_path) const {
    return records_.UploadMedia(ctx, user_id, access_token, media_id, local_path);
  }
  Result<protocol::SiteLoginResponse> Login(const tools::api::Context& c, const protocol::SiteLoginRequest& req) const {
    return records_.Login(c, req);
  }
  Result<protocol::SiteLoginResponse> LoginWithoutCaptcha(const tools::api::Context& c,
                                                          const protocol::SiteLoginRequest& req) const {
    return records_.LoginWithoutCaptcha(c, req);
  }
  Result<protocol::SiteLoginResponse> RefreshToken(const tools::request::Context& ctx,
                                                   const messaging::protocol::RefreshByTokenReq& req) const {
    return records_.RefreshToken(ctx, req);
  }
  // The site token comes first and the platform token second. Both are plain strings, so swapping
  // them compiles and would look up the session under the wrong token.
  Status RefreshTokenByUsToken(const tools::request::Context& ctx, const std::string& site_token,
                               const std::string& platform_token) const {
    return records_.RefreshTokenByUsToken(ctx, site_token, platform_token);
  }
  Status Logout(const tools::api::Context& c, const std::string& token) const { return records_.Logout(c, token); }
  Result<protocol::SiteLoginResponseUser> GetUserByToken(const std::string& token) const {
    return records_.GetUserByToken(token);
  }
  Result<framework::middleware::verify_code::Code> VerificationCode(const tools::api::Context& c) const {
    return records_.VerificationCode(c);
  }
  Result<framework::json::Json> BaiduCheck(const tools::api::Context& c) const { return records_.BaiduCheck(c); }
  Result<tools::netdisk::UserInfo> BaiduAuth(const tools::api::Context& c, const protocol::BaiduAuthReq& req) const {
    return records_.BaiduAuth(c, req);
  }
  // Also takes the user by argument, because a task has no session to read it from, unlike the
  // other drive-binding calls.
  Status RefershBaiduToken(const tools::request::Context& ctx, std::int64_t user_id,
                           const std::string& refresh_token) const {
    return records_.RefershBaiduToken(ctx, user_id, refresh_token);
  }
  Status UnbindBaidu(const tools::api::Context& c) const { return records_.UnbindBaidu(c); }
  Result<model::Basic> GetBasic(const tools::api::Context& c) const { return records_.GetBasic(c); }
  Status UpdateBasic(const tools::api::Context& c, const std::string& name, const std::string& logo,
                     const std::string& watermark) const {
    return records_.UpdateBasic(c, name, logo, watermark);
  }
  Result<std::string> Watermark(const tools::api::Context& c) const { return records_.Watermark(c); }
  Result<std::string> Upload(const tools::api::Context& c, const framework::server::kit::FormFile& file) const {
    return records_.Upload(c, file);
  }
  Result<dao::ListPage<model::AuditLogListItem>> LogList(const tools::api::Context& c,
                                                         const protocol::LogListRequest& req) const {
    return records_.LogList(c, req);
  }
  // The entry is a non-const reference: pass a named object, not a temporary, and expect that it
  // may be changed.
  Status SaveLog(const tools::api::Context& c, model::AuditLog& entry) const { return records_.SaveLog(c, entry); }
  Result<std::vector<tools::system::KeyVal>> SystemInfo(const tools::api::Context& c) const {
    return records_.SystemInfo(c);
  }
  Status UpdateConfigHost(const tools::request::Context& ctx, const std::string& host) const {
    return records_.UpdateConfigHost(ctx, host);
  }

 private:
  dao::Dao& store_;
  // Must stay declared above both halves. Members are built in declaration order, whatever the
  // constructor's list says, and the halves read options_ while they are built; moved below them,
  // it would be read before it exists.
  HelperOptions options_;
  DeviceHelper devices_;
  RecordHelper records_;
};

// Unlike the constructor, this has no default for the options, so pass {} to get them all. The
// store is held by reference and must outlive the last shared_ptr.
std::shared_ptr<Helper> NewHelper(tools::netdisk::NetdiskClient drive, dao::Dao& store, HelperOptions options);

}  // namespace internal::helper
