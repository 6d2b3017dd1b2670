#pragma once
// A fake lecture-recording device speaking the device protocol under "/sdk/"
// over real sockets. It keeps the protocol state (login and tokens, host
// name, system information, channels, record status, network, upload and
// director settings, received firmware), can be scripted per path, and logs
// every request. Cheap to start many of (one listener thread each, plus a
// thread per open connection).
//
// It is as strict as a device: each operation answers only its own HTTP
// method (405 otherwise), and takes the token only from where the operation
// carries it (query, JSON body or form); a token sent anywhere else counts as
// none and is answered -50 "token expired". No script hides either check.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/recorddevice/http_server.h"
#include "framework/utils/errors/errors.h"
#include "framework/utils/json/json.h"

namespace fakes {

// An override of one path's answer. Unset members keep the device's own.
struct DeviceScript {
  std::optional<std::int64_t> result;
  std::optional<std::string> err_msg;
  // Replaces the "data" of the envelope (a null Json removes it).
  std::optional<framework::json::Json> data;
  // Answers this HTTP status (the envelope still as body unless raw_body).
  std::optional<int> http_status;
  // Answers these bytes instead of the envelope (say, no JSON at all).
  std::optional<std::string> raw_body;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds trickle{0};
  bool close_without_reply = false;
  bool close_after_headers = false;
  // Applies to this many requests, then is dropped; negative: for good.
  int times = -1;
  // When false the device does not act on the request (no state changes).
  bool apply = true;
};

class FakeRecordDevice {
 public:
  struct Options {
    // The plain login; the device expects both as MD5 texts with md5Flag 1.
    std::string username = "admin";
    std::string password = "admin";
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::int64_t device_id = 20240001;
    std::string dev_name = "recorder";
    // Off for long runs (benchmarks) where the log would only grow.
    bool keep_log = true;
  };

  FakeRecordDevice();
  explicit FakeRecordDevice(Options options);
  ~FakeRecordDevice();

  framework::errors::Status Start();
  void Stop();
  // "127.0.0.1:port": what a session is given as the device address.
  std::string Address() const { return server_.Address(); }
  std::uint16_t Port() const { return server_.Port(); }
  std::size_t ConnectionsAccepted() const { return server_.ConnectionsAccepted(); }

  // Scripting, by full path ("/sdk/GetRecordStatus").
  void Script(const std::string& path, DeviceScript script);
  void ClearScripts();

  // Every request received, in order of arrival.
  std::vector<HttpRequest> Requests() const;
  std::vector<HttpRequest> RequestsTo(std::string_view path) const;
  void ClearLog();

  // Protocol state.
  std::vector<std::string> IssuedTokens() const;
  // Forgets every token: later calls answer -50 until a new login.
  void ExpireTokens();
  std::string HostName() const;
  // A copy of one part of the state: "sysInfo", "channels", "recordStatus",
  // "network", "upload", "direct", "course", "audio", "sound", "recordConfig",
  // "remoteDevices", "channelBase", "autotrack", "division", "directChannel",
  // "updatedRom", "password", "reboots", "recovers".
  framework::json::Json State(const std::string& key) const;
  void SetState(const std::string& key, framework::json::Json value);
  // Firmware files received through "/sdk/file/upload": stored name to bytes.
  std::map<std::string, std::string> Firmware() const;

 private:
  HttpReply Handle(const HttpRequest& req);
  // The device's own answer; mu_ held.
  framework::json::Json Answer(const HttpRequest& req, const std::string& token, const framework::json::Json& body,
                               const std::map<std::string, std::string>& form_fields,
                               const std::map<std::string, std::pair<std::string, std::string_view>>& files);

  Options options_;
  HttpServer server_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> log_;
  std::map<std::string, DeviceScript> scripts_;
  std::set<std::string> tokens_;
  std::vector<std::string> issued_;
  std::uint64_t next_token_ = 1;
  framework::json::Json state_;
  std::map<std::string, std::string> firmware_;
};

}  // namespace fakes
