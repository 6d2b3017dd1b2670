/*
 * Speaks a recording device's HTTP interface, one method per operation. A method builds its
 * address with TargetUrl, adds the token as a query value or inside the JSON body, sends the
 * request and reads the reply as an envelope whose result must be above 0. Login stores the token
 * the other operations send, so it has to come first. Address and token can change during a
 * session and are read and written under one mutex, which is not held while a request runs. Two
 * negative results have a meaning of their own and are tested before the general rule.
 */
#include "tools/recorddevice/record_device.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"
#include "tools/recorddevice/envelope.h"
#include "tools/request/request.h"

namespace tools::recorddevice {

namespace errors = framework::errors;
namespace json = framework::json;
using request::Values;

namespace {

// The envelope takes any result of 0 or less as a failure, so code for this value and the next
// must compare before calling Error().
constexpr std::int64_t kTokenExpired = -50;
constexpr std::int64_t kUpdateAccepted = -123;
constexpr auto kUploadTimeout = std::chrono::seconds(120);

// Fails when the request or the decoding fails. The device's own result is not judged here, which
// lets callers look at special values first.
template <typename T>
Result<Envelope<T>> Decode(request::Request& req) {
  Envelope<T> env;
  if (auto st = req.ToJSON(&env); !st) return std::unexpected(st.error());
  return env;
}

// The common end of operations without data: decode, then the envelope rule.
Status Finish(request::Request& req) {
  auto env = Decode<std::string>(req);
  if (!env) return std::unexpected(env.error());
  return env->Error();
}

// The payload is decoded before the result is judged, so "data" that does not fit T gives a
// decoding error even when the device also sent an errMsg.
template <typename T>
Result<T> FinishWith(request::Request& req) {
  auto env = Decode<T>(req);
  if (!env) return std::unexpected(env.error());
  if (auto st = env->Error(); !st) return std::unexpected(st.error());
  return std::move(env->data);
}

// Build steps answer the request by reference; this keeps it a value that
// is moved, not copied, into the operation.
request::Request WithJSON(request::Request req, const json::Json& body) {
  req.JSON(body);
  return req;
}

// A caller's record with the session's token in it.
template <typename T>
json::Json WithToken(T record, const std::string& token) {
  // record is a copy, so the caller's object keeps its own token; whatever token it held is
  // replaced in what is sent.
  record.token = token;
  return json::Json(record);
}

}  // namespace

// Sends nothing. The token is empty until Login succeeds, which is how the registry tells that a
// session still needs one.
RecordDevice::RecordDevice(std::string url, std::string username, std::string password, request::Client cli)
    : username_(std::move(username)), password_(std::move(password)), cli_(std::move(cli)), url_(std::move(url)) {}

// Answers a copy made under the lock, because SetNetworkConfig may replace the address from
// another thread.
std::string RecordDevice::Url() const {
  std::lock_guard lock(mu_);
  return url_;
}

// A copy as well: a login running elsewhere may change the token after this returns, and the
// request then carries the earlier one.
std::string RecordDevice::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}

Result<std::string> RecordDevice::TargetUrl(std::string_view path,
                                            std::initializer_list<request::QueryPair> query) const {
  std::string address = Url();
  // Checked for each request, since the address can change after construction. A "/" or "?" in it
  // would otherwise shift the boundary between host and path.
  if (auto st = ValidateAddress(address); !st) return std::unexpected(st.error());
  std::string url;
  url.reserve(7 + address.size() + path.size() + (query.size() == 0 ? 0 : 96));
  url.append("http://").append(address).append(path);
  if (query.size() != 0) {
    url += '?';
    request::AppendQuery(url, query);
  }
  return url;
}

// The operation's address with its query values (given in name order).
#define TARGET(var, ...)             \
  auto var = TargetUrl(__VA_ARGS__); \
  if (!var) return std::unexpected(var.error())

// The lock is taken after the reply has arrived, so a slow login does not block Url or Token. On
// failure the earlier token stays in place.
Result<LoginResp> RecordDevice::Login(const Context&) {
  TARGET(url, "/sdk/LoginSystem");
  LoginReq body{username_, password_, 1};
  auto req = WithJSON(cli_.Post(*url), json::Json(body));
  auto data = FinishWith<LoginResp>(req);
  if (!data) return data;
  std::lock_guard lock(mu_);
  token_ = data->token;
  return data;
}

// The user name is passed in and may be another account than the one this session logs in with.
Status RecordDevice::ChangePassword(const Context&, const std::string& username, const std::string& old_password,
                                    const std::string& new_password) {
  TARGET(url, "/sdk/ChangeWebUserPwd");
  ChangePasswordReq body{Token(), username, old_password, new_password};
  auto req = WithJSON(cli_.Post(*url), json::Json(body));
  return Finish(req);
}

// Doubles as token renewal: on -50 it logs in again and reports success if that works, so the
// caller sees a live device with a fresh token.
Status RecordDevice::CheckSysAlive(const Context& ctx) {
  TARGET(url, "/sdk/CheckSysAlive", {{"token", Token()}});
  auto req = cli_.Get(*url);
  auto env = Decode<std::string>(req);
  if (!env) return std::unexpected(env.error());
  if (env->result == kTokenExpired) {
    auto login = Login(ctx);
    if (!login) return std::unexpected(login.error());
    return {};
  }
  return env->Error();
}

Result<SystemInfoResp> RecordDevice::GetSystemInfo(const Context&) {
  TARGET(url, "/sdk/GetSysVersion", {{"token", Token()}});
  auto req = cli_.Get(*url);
  return FinishWith<SystemInfoResp>(req);
}

Result<SystemInfo> RecordDevice::GetSysInfoConfig(const Context&) {
  TARGET(url, "/sdk/GetSysInfoConfig", {{"token", Token()}});
  auto req = cli_.Get(*url);
  return FinishWith<SystemInfo>(req);
}

Status RecordDevice::SetSysHostName(const Context&, const std::string& host_name) {
  TARGET(url, "/sdk/SetSysHostName");
  // The device takes this as a GET with a JSON body.
  auto req = WithJSON(cli_.Get(*url), json::Json(SysHostNameReq{host_name, Token()}));
  return Finish(req);
}

// Sent without a body; the token in the query is the one value that goes along.
Status RecordDevice::RecoverSystem(const Context&) {
  TARGET(url, "/sdk/RecoverSystem", {{"token", Token()}});
  auto req = cli_.Get(*url);
  return Finish(req);
}

// Requests the same path as Control with "reboot".
Status RecordDevice::RebootSystem(const Context&) {
  TARGET(url, "/sdk/RebootSystem", {{"token", Token()}});
  auto req = cli_.Get(*url);
  return Finish(req);
}

// Reads the envelope itself, not through Finish, because -123 would count as a failure there.
Status RecordDevice::UpdateROM(const Context&, const std::string& file_name) {
  TARGET(url, "/sdk/UpdateSystem");
  auto req = WithJSON(cli_.Post(*url), json::Json(UpdateSystemReq{Token(), file_name}));
  auto env = Decode<std::string>(req);
  if (!env) return std::unexpected(env.error());
  // The device answers -123 when it accepted the image and goes to update.
  if (env->result == kUpdateAccepted) return {};
  return env->Error();
}

Result<UploadFileResp> RecordDevice::UploadFile(const Context&, const std::string& local_path,
                                                std::int64_t path_index) {
  // Opening a stream need not set errno, so it is cleared first; otherwise an older error could
  // appear in the message.
  errno = 0;
  // Opened at the end so that tellg gives the size. The shared pointer lets the reader hold the
  // stream while the request is sent.
  auto file = std::make_shared<std::ifstream>(local_path, std::ios::binary | std::ios::ate);
  if (!file->is_open()) {
    int err = errno;
    return errors::Fail(
        fmt::format("open {}: {}", local_path, err != 0 ? framework::tools::ErrnoText(err) : "cannot open file"));
  }
  // Firmware images run to gigabytes: the file is streamed while it is sent,
  // never held whole.
  const std::streamoff size = file->tellg();
  // Back to the start, or the upload would begin at the end of the file.
  file->seekg(0);
  // tellg answers -1 on failure; the test must precede the cast to an unsigned size, which would
  // turn it into a huge number.
  if (size < 0 || !*file) return errors::Fail(fmt::format("read {}: cannot tell its size", local_path));
  TARGET(url, "/sdk/file/upload");
  auto slash = local_path.rfind('/');
  // Sends the last part of the path: "/tmp/rom.bin" becomes "rom.bin", and a name without a slash
  // is kept whole.
  std::string name = slash == std::string::npos ? local_path : local_path.substr(slash + 1);
  // A client of its own, so the 120 second limit applies to uploads and leaves the session's
  // client as it is.
  auto upload_client = request::NewClient(request::WithTimeout(kUploadTimeout));
  auto req = upload_client.Post(*url).StreamFileWithFields(
      "filename", name, request::StreamReader(file), static_cast<std::uint64_t>(size),
      Values{{"token", {Token()}}, {"iDefPath", {std::to_string(path_index)}}});
  return FinishWith<UploadFileResp>(req);
}

// The action is matched exactly, including case, and an unknown one is refused before any request
// is made.
Status RecordDevice::Control(const Context&, const ControlAction& action) {
  std::string_view path;
  if (action == "start")
    path = "/sdk/StartRecord";
  else if (action == "stop")
    path = "/sdk/StopRecord";
  else if (action == "pause")
    path = "/sdk/PauseRecord";
  else if (action == "reboot")
    path = "/sdk/RebootSystem";
  else
    return errors::Fail(fmt::format("unknown control action \"{}\"", action));
  TARGET(url, path, {{"token", Token()}});
  auto req = cli_.Get(*url);
  return Finish(req);
}

Result<GetRecordStatusResp> RecordDevice::GetRecordStatus(const Context&, std::int64_t channel,
                                                          const std::string& stream) {
  TARGET(url, "/sdk/GetRecordStatus", {{"channel", std::to_string(channel)}, {"stream", stream}, {"token", Token()}});
  auto req = cli_.Get(*url);
  auto env = Decode<GetRecordStatusResp>(req);
  if (!env) return std::unexpected(env.error());
  // Logged before the result is judged, so refused requests show up too; this is why FinishWith is
  // not used. Doubled braces print as single ones.
  framework::log::Infof("GetRecordStatus resp: {{Result:{} ErrMsg:{} Data:{{RecordStatus:{} RecordTime:{}}}}}",
                        env->result, env->err_msg, env->data.record_status, env->data.record_time);
  if (auto st = env->Error(); !st) return std::unexpected(st.error());
  return env->data;
}

Result<std::vector<ChannelStatus>> RecordDevice::GetChannelStatus(const Context&) {
  TARGET(url, "/sdk/GetChannelStatus", {{"token", Token()}});
  auto req = cli_.Get(*url);
  return FinishWith<std::vector<ChannelStatus>>(req);
}

// Any token in body is ignored in favour of the session's, so callers can leave it unset.
Status RecordDevice::AddRemoteDevice(const Context&, const AddRemoteDeviceReq& body) {
  TARGET(url, "/sdk/AddRemoteDevice");
  auto req = WithJSON(cli_.Post(*url), WithToken(body, Token()));
  return Finish(req);
}

Status RecordDevice::SetChannelBaseConfig(const Context&, const SetChannelBaseConfigReq& body) {
  TARGET(url, "/sdk/SetChannelBaseConfig");
  auto req = WithJSON(cli_.Post(*url), WithToken(body, Token()));
  return Finish(req);
}

// Asks for channel 0. A successful answer can still be an empty optional, so callers test it
// before use.
Result<std::optional<DirectConfig>> RecordDevice::GetDirectChannel(const Context&) {
  TARGET(url, "/sdk/WebGetDirectState", {{"channel", "0"}, {"token", Token()}});
  auto req = cli_.Get(*url);
  return FinishWith<std::optional<DirectConfig>>(req);
}

Status RecordDevice::OperateDirectChannel(const Context&, const OperateDirectChannelReq& body) {
  TARGET(url, "/sdk/OperateDirectChannel");
  auto req = WithJSON(cli_.Post(*url), WithToken(body, Token()));
  return Finish(req);
}

// A POST without a body: mode and token travel in the query.
Status RecordDevice::OperateAutotrackCmd(const Context&, std::int64_t mode) {
  TARGET(url, "/sdk/OperateAutotrackCmd", {{"mode", std::to_string(mode)}, {"token", Token()}});
  auto req = cli_.Post(*url);
  return Finish(req);
}

// Unlike the tracking command above, this one goes out as a GET.
Status RecordDevice::OperateDivisionCmd(const Context&, std::int64_t channel, std::int64_t mode) {
  TARGET(url, "/sdk/OperateDivisionCmd",
         {{"channel", std::to_string(channel)}, {"mode", std::to_string(mode)}, {"token", Token()}});
  auto req = cli_.Get(*url);
  return Finish(req);
}

Status RecordDevice::SetAudioConfig(const Context&, const SetAudioConfigReq& body) {
  TARGET(url, "/sdk/SetAudioConfig");
  auto req = WithJSON(cli_.Post(*url), WithToken(body, Token()));
  return Finish(req);
}

// Of the whole record, volume_in is what gets sent; setting other fields has no effect here.
Status RecordDevice::OperateSoundCmd(const Context&, const OperateSoundCmdReq& body) {
  TARGET(url, "/sdk/OperateSoundCmd", {{"token", Token()}, {"volumeIn", std::to_string(body.volume_in)}});
  auto req = cli_.Post(*url);
  return Finish(req);
}

Status RecordDevice::SetRecordConfig(const Context&, const SetRecordConfigReq& body) {
  TARGET(url, "/sdk/SetRecordConfig");
  auto req = WithJSON(cli_.Post(*url), WithToken(body, Token()));
  return Finish(req);
}

Result<DeviceCourse> RecordDevice::GetCourse(const Context&) {
  TARGET(url, "/sdk/GetCourseConfig", {{"token", Token()}});
  auto req = cli_.Get(*url);
  return FinishWith<DeviceCourse>(req);
}

Status RecordDevice::SetCourse(const Context&, const DeviceCourse& course) {
  TARGET(url, "/sdk/SetCourseConfig");
  json::Json body = json::Json::object();
  body["token"] = Token();
  // update adds the course's keys beside the token and would overwrite a key of the same name, so
  // a course must not bring a "token" of its own.
  body.update(json::Json(course));
  auto req = WithJSON(cli_.Post(*url), body);
  return Finish(req);
}

Result<NetworkConfigResp> RecordDevice::GetNetworkConfig(const Context&) {
  TARGET(url, "/sdk/GetNetworkConfig", {{"token", Token()}});
  auto req = cli_.Get(*url);
  return FinishWith<NetworkConfigResp>(req);
}

// The request goes to the old address, and the switch follows once a reply has been decoded. It
// does not depend on the reply's result, which is judged last. If no readable reply comes back,
// the session keeps the old address. The token is kept in either case.
Status RecordDevice::SetNetworkConfig(const Context&, const SetNetworkConfigReq& body) {
  TARGET(url, "/sdk/SetNetworkConfig");
  auto req = WithJSON(cli_.Post(*url), WithToken(body, Token()));
  auto env = Decode<std::string>(req);
  if (!env) return std::unexpected(env.error());
  // The device moves to the address it was sent; an empty one would leave
  // the session without an address, so it keeps the old one.
  if (!body.ipv4.ip.empty()) {
    // Locked for the assignment alone; requests already built keep the address they started with.
    std::lock_guard lock(mu_);
    url_ = body.ipv4.ip;
  }
  return env->Error();
}

Result<UploadConfig> RecordDevice::GetUploadConfig(const Context&) {
  TARGET(url, "/sdk/GetUploadConfig", {{"token", Token()}});
  auto req = cli_.Get(*url);
  return FinishWith<UploadConfig>(req);
}

Status RecordDevice::SetUploadConfig(const Context&, const UploadConfig& config) {
  TARGET(url, "/sdk/SetUploadConfig");
  json::Json body = json::Json::object();
  body["token"] = Token();
  // Merged as in SetCourse: token first, then the settings' own keys.
  body.update(json::Json(config));
  auto req = WithJSON(cli_.Post(*url), body);
  return Finish(req);
}

#undef TARGET

}  // namespace tools::recorddevice
