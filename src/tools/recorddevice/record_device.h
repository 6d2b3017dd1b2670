#pragma once
// One logged-in session with a recording device added by address, and the
// device operations: each is one HTTP exchange under "/sdk/" answered with a
// JSON envelope {"result", "errMsg", "data"}; "result" above 0 is success.
//
// A session may be used by several threads at once. Each operation reads the
// address and token once when it builds its request; Login replaces the
// token and SetNetworkConfig the address, whole, under a lock.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/recorddevice/records.h"
#include "tools/request/client.h"
#include "tools/request/context.h"
#include "tools/request/values.h"

namespace tools::recorddevice {

using framework::errors::Result;
using framework::errors::Status;
using request::Context;

// A device address must be a host with an optional port: it becomes the
// authority of the URL, so "/", "?", "#", "@", "\", blanks and control
// characters (which would change the server asked or the path) are refused.
Status ValidateAddress(std::string_view address);

class RecordDevice {
 public:
  // url: "192.168.1.20" or "192.168.1.20:8080" (port 80 when none); the
  // login is sent as given (callers pass MD5 texts).
  RecordDevice(std::string url, std::string username, std::string password, request::Client cli);

  std::string Url() const;
  std::string Token() const;
  const std::string& Username() const { return username_; }
  const std::string& Password() const { return password_; }
  const request::Client& HttpClient() const { return cli_; }

  Result<LoginResp> Login(const Context& ctx);
  Status ChangePassword(const Context& ctx, const std::string& username, const std::string& old_password,
                        const std::string& new_password);
  // "result" -50 (token expired): logs in again and answers that login.
  Status CheckSysAlive(const Context& ctx);
  Result<SystemInfoResp> GetSystemInfo(const Context& ctx);
  Result<SystemInfo> GetSysInfoConfig(const Context& ctx);
  Status SetSysHostName(const Context& ctx, const std::string& host_name);
  Status RecoverSystem(const Context& ctx);
  Status RebootSystem(const Context& ctx);
  // "result" -123 counts as success too.
  Status UpdateROM(const Context& ctx, const std::string& file_name);
  // Multipart upload through a client of its own (120 s); answers the name
  // the device stored the file under, for UpdateROM.
  Result<UploadFileResp> UploadFile(const Context& ctx, const std::string& local_path, std::int64_t path_index);
  // "start", "stop", "pause" or "reboot"; any other action fails unsent.
  Status Control(const Context& ctx, const ControlAction& action);
  Result<GetRecordStatusResp> GetRecordStatus(const Context& ctx, std::int64_t channel, const std::string& stream);
  Result<std::vector<ChannelStatus>> GetChannelStatus(const Context& ctx);
  Status AddRemoteDevice(const Context& ctx, const AddRemoteDeviceReq& req);
  Status SetChannelBaseConfig(const Context& ctx, const SetChannelBaseConfigReq& req);
  // None when the reply carries no data.
  Result<std::optional<DirectConfig>> GetDirectChannel(const Context& ctx);
  Status OperateDirectChannel(const Context& ctx, const OperateDirectChannelReq& req);
  Status OperateAutotrackCmd(const Context& ctx, std::int64_t mode);
  Status OperateDivisionCmd(const Context& ctx, std::int64_t channel, std::int64_t mode);
  Status SetAudioConfig(const Context& ctx, const SetAudioConfigReq& req);
  // Only "volumeIn" travels, as a query value (0 included).
  Status OperateSoundCmd(const Context& ctx, const OperateSoundCmdReq& req);
  Status SetRecordConfig(const Context& ctx, const SetRecordConfigReq& req);
  Result<DeviceCourse> GetCourse(const Context& ctx);
  Status SetCourse(const Context& ctx, const DeviceCourse& course);
  Result<NetworkConfigResp> GetNetworkConfig(const Context& ctx);
  // Afterwards (once the reply decoded, whatever its result) the session's
  // address is the "ip" sent in "ipv4"; an empty "ip" keeps the address.
  Status SetNetworkConfig(const Context& ctx, const SetNetworkConfigReq& req);
  Result<UploadConfig> GetUploadConfig(const Context& ctx);
  Status SetUploadConfig(const Context& ctx, const UploadConfig& config);

 private:
  // "http://<address><path>", then "?" and the query when one is given.
  Result<std::string> TargetUrl(std::string_view path, std::initializer_list<request::QueryPair> query = {}) const;

  std::string username_;
  std::string password_;
  request::Client cli_;
  mutable std::mutex mu_;  // guards url_ and token_
  std::string url_;
  std::string token_;
};

}  // namespace tools::recorddevice
