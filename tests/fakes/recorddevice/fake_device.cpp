/*
 * Answers HTTP requests the way a recording device would, from an in-memory JSON document that
 * tests can read and change. The server calls Handle on a connection thread; it checks path and
 * method against the operation table, extracts the token, logs the request and picks up a script.
 * Answer then reads or updates state_ and returns an envelope, which Handle patches with the
 * script's overrides before replying. One mutex guards the log, scripts, tokens, state and
 * received firmware, since connection threads and the test's own thread use them at the same time.
 * Tokens come from a login, so LoginSystem must precede the other operations.
 */
#include "fakes/recorddevice/fake_device.h"

#include <fmt/format.h>

#include "framework/tools/md5.h"

namespace fakes {

namespace json = framework::json;
using json::Json;

namespace {

// Answered both when the token is absent from its place and when it is present but not in tokens_,
// so a client sees one code for either case.
constexpr std::int64_t kTokenExpired = -50;

// Builds the document that Answer works on. The sections that Answer reads or updates in place
// must exist here with the right type: the counters as numbers, remoteDevices as an array and
// channelBase as an object. Sections that are only stored whole, such as "audio", appear with
// their first write.
Json DefaultState(const FakeRecordDevice::Options& o) {
  Json s = Json::object();
  s["hostName"] = o.dev_name;
  s["sysInfo"] = Json{{"hwId", "HW-0001"},
                      {"oemSoftVersion", "1.0.0"},
                      {"softVersion", "V2.3.1"},
                      {"romVersion", "R1.2"},
                      {"releaseDate", "2024-03-01"},
                      {"deviceId", o.device_id},
                      {"language", 0},
                      {"kernelVerion", "4.9.88"},
                      {"devName", o.dev_name},
                      {"ntpEnable", 1},
                      {"dateFormat", 0},
                      {"date", "2024-05-01"},
                      {"time", "08:00:00"},
                      {"ntpAddr", "ntp.example.org"}};
  Json channels = Json::array();
  const char* names[] = {"PC", "文件通道", "老师全景", "老师特写", "学生全景", "学生特写"};
  int ids[] = {0, 4, 14, 15, 16, 17};
  for (int i = 0; i < 6; ++i)
    channels.push_back(Json{{"channel", ids[i]},
                            {"name", names[i]},
                            {"type", i < 2 ? 0 : 1},
                            {"status", 1},
                            {"cameraType", i < 2 ? 0 : 1},
                            {"ip", i < 2 ? "" : fmt::format("192.168.1.{}", 100 + i)}});
  s["channels"] = channels;
  s["recordStatus"] = Json{{"recordStatus", 0}, {"recordTime", 0}};
  s["network"] = Json{
      {"ipv4",
       Json{{"dhcp", 0}, {"ip", o.host}, {"mask", "255.255.255.0"}, {"gateway", "127.0.0.254"}, {"dns", "127.0.0.53"}}},
      {"ipv6", Json{{"dhcp", 0}}}};
  s["upload"] =
      Json{{"serverIp", ""},         {"serverPort", 21},       {"serverName", ""},     {"serverPasswd", ""},
           {"serverDir", "/"},       {"maxTaskCnt", 2},        {"curTaskcnt", 0},      {"enableResUpload", 0},
           {"recordStopUpload", 0},  {"enableUploadDel", 0},   {"historyTask", 0},     {"enableTimeUpload", 0},
           {"uploadStartTimeHH", 0}, {"uploadStartTimeMM", 0}, {"uploadEndTimeHH", 0}, {"uploadEndTimeMM", 0}};
  s["direct"] = Json{{"opMode", 1},
                     {"bAutoCut", 1},
                     {"record", 0},
                     {"recTime", 0},
                     {"PGM", Json{{"direct", 1}, {"ts", 0}, {"rtmp", 0}}},
                     {"PIP", Json{{"mode", 0},
                                  {"sub", Json{{"count", 3},
                                               {"pos_1", 10},
                                               {"pos_2", 14},
                                               {"pos_3", 16},
                                               {"pos_4", 0},
                                               {"pos_5", 0},
                                               {"pos_6", 0}}}}}};
  s["course"] = Json{{"classRoom", ""}, {"grade", ""},   {"lectureTopic", ""}, {"school", ""},
                     {"subject", ""},   {"speaker", ""}, {"title", ""},        {"number", ""}};
  s["remoteDevices"] = Json::array();
  s["channelBase"] = Json::object();
  // Kept as the digest because login and password change compare the text a client sends, which is
  // already hashed, directly with this value.
  s["password"] = framework::tools::Md5(o.password);
  s["reboots"] = 0;
  s["recovers"] = 0;
  return s;
}

// Where an operation carries the session's token.
enum class TokenAt { kNone, kQuery, kJsonBody, kForm };

// One row of the table below. The path is matched whole, and it must begin with "/sdk/" because
// Answer cuts off those five characters. A new row also needs a branch in Answer, or the operation
// ends in a 404.
struct Operation {
  std::string_view path;
  std::string_view method;
  TokenAt token;
};

// Every operation the device offers, with its method and token placement
// exactly as the protocol gives them; anything else is refused.
constexpr Operation kOperations[] = {
    {"/sdk/LoginSystem", "POST", TokenAt::kNone},
    {"/sdk/ChangeWebUserPwd", "POST", TokenAt::kJsonBody},
    {"/sdk/CheckSysAlive", "GET", TokenAt::kQuery},
    {"/sdk/GetSysVersion", "GET", TokenAt::kQuery},
    {"/sdk/GetSysInfoConfig", "GET", TokenAt::kQuery},
    {"/sdk/SetSysHostName", "GET", TokenAt::kJsonBody},  // a GET with a JSON body
    {"/sdk/RecoverSystem", "GET", TokenAt::kQuery},
    {"/sdk/RebootSystem", "GET", TokenAt::kQuery},
    {"/sdk/UpdateSystem", "POST", TokenAt::kJsonBody},
    {"/sdk/file/upload", "POST", TokenAt::kForm},
    {"/sdk/StartRecord", "GET", TokenAt::kQuery},
    {"/sdk/StopRecord", "GET", TokenAt::kQuery},
    {"/sdk/PauseRecord", "GET", TokenAt::kQuery},
    {"/sdk/GetRecordStatus", "GET", TokenAt::kQuery},
    {"/sdk/GetChannelStatus", "GET", TokenAt::kQuery},
    {"/sdk/AddRemoteDevice", "POST", TokenAt::kJsonBody},
    {"/sdk/SetChannelBaseConfig", "POST", TokenAt::kJsonBody},
    {"/sdk/WebGetDirectState", "GET", TokenAt::kQuery},
    {"/sdk/OperateDirectChannel", "POST", TokenAt::kJsonBody},
    {"/sdk/OperateAutotrackCmd", "POST", TokenAt::kQuery},  // a POST with an empty body
    {"/sdk/OperateDivisionCmd", "GET", TokenAt::kQuery},
    {"/sdk/SetAudioConfig", "POST", TokenAt::kJsonBody},
    {"/sdk/OperateSoundCmd", "POST", TokenAt::kQuery},  // a POST with an empty body
    {"/sdk/SetRecordConfig", "POST", TokenAt::kJsonBody},
    {"/sdk/GetCourseConfig", "GET", TokenAt::kQuery},
    {"/sdk/SetCourseConfig", "POST", TokenAt::kJsonBody},
    {"/sdk/GetNetworkConfig", "GET", TokenAt::kQuery},
    {"/sdk/SetNetworkConfig", "POST", TokenAt::kJsonBody},
    {"/sdk/GetUploadConfig", "GET", TokenAt::kQuery},
    {"/sdk/SetUploadConfig", "POST", TokenAt::kJsonBody},
};

// The returned pointer refers to the constant table and so stays valid for the whole run; null
// means the device has no such operation.
const Operation* FindOperation(std::string_view path) {
  for (const auto& op : kOperations)
    if (op.path == path) return &op;
  return nullptr;
}

// Sets its own content type, since the server labels a reply without one as JSON.
HttpReply PlainReply(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return reply;
}

// Without data the member is left out altogether, rather than sent as null.
Json Envelope(std::int64_t result, const std::string& msg, std::optional<Json> data = std::nullopt) {
  Json e{{"result", result}, {"errMsg", msg}};
  if (data) e["data"] = *data;
  return e;
}

// name="x"; filename="y" of a part's Content-Disposition.
std::string DispositionParam(std::string_view headers, std::string_view param) {
  // The key includes the opening quote, and the search puts "; " in front of it, so looking for
  // name does not stop inside filename="...". The offset below skips the key plus those two
  // characters.
  std::string key = std::string(param) + "=\"";
  auto pos = headers.find("; " + key);
  if (pos == std::string_view::npos) return {};
  pos += key.size() + 2;
  std::string out;
  for (; pos < headers.size() && headers[pos] != '"'; ++pos) {
    // A backslash makes the next character literal, so a\"b in the header yields a"b instead of
    // ending at the inner quote.
    if (headers[pos] == '\\' && pos + 1 < headers.size()) ++pos;
    out += headers[pos];
  }
  return out;
}

// The parts of a multipart body, as views into it (firmware images are large).
void ParseMultipart(const HttpRequest& req, std::map<std::string, std::string>& fields,
                    std::map<std::string, std::pair<std::string, std::string_view>>& files) {
  // Any other content type leaves both maps empty, so Handle can call this for each request
  // without checking first.
  std::string type = req.Header("Content-Type");
  auto b = type.find("boundary=");
  if (type.rfind("multipart/form-data", 0) != 0 || b == std::string::npos) return;
  // Delimiters in the body carry two dashes before the announced boundary: boundary=X gives --X,
  // and the last one reads --X--.
  std::string delim = "--" + type.substr(b + 9);
  std::string_view body = req.body;
  auto pos = body.find(delim);
  while (pos != std::string_view::npos) {
    pos += delim.size();
    // Two dashes right after the delimiter mark the end of the body; otherwise a CRLF follows and
    // then the part's headers.
    if (body.substr(pos, 2) == "--") break;
    pos += 2;  // CRLF
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) break;
    std::string_view head = body.substr(pos, head_end - pos);
    // The CRLF before the next delimiter belongs to the delimiter, not to the content, so
    // searching for both together keeps the file bytes exact. A part with no closing delimiter is
    // dropped, while the parts before it are kept.
    auto next = body.find("\r\n" + delim, head_end + 4);
    if (next == std::string_view::npos) break;
    std::string_view content = body.substr(head_end + 4, next - head_end - 4);
    std::string name = DispositionParam(head, "name");
    if (head.find("filename=\"") != std::string_view::npos)
      files[name] = {DispositionParam(head, "filename"), content};
    else
      fields[name] = std::string(content);
    // Steps over the CRLF only, leaving pos on the delimiter itself, which is where the loop
    // expects it.
    pos = next + 2;
  }
}

// A missing value, text that does not start with a number and a number out of range all give 0.
// Trailing text is ignored, so "12ab" gives 12.
std::int64_t ToInt(const std::optional<std::string>& v) {
  if (!v) return 0;
  try {
    return std::stoll(*v);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

FakeRecordDevice::FakeRecordDevice() : FakeRecordDevice(Options{}) {}

// The order relies on the member declarations: options_ is filled first, so DefaultState reads the
// moved-in options and not the emptied parameter. The handler captures this, which is fine before
// state_ exists because no request arrives until Start.
FakeRecordDevice::FakeRecordDevice(Options options)
    : options_(std::move(options)),
      server_([this](const HttpRequest& req) { return Handle(req); }),
      state_(DefaultState(options_)) {}

// The explicit Stop matters: server_ is declared before the mutex, log and state, so it would be
// destroyed after them, and connection threads could still be running Handle on members already
// gone. Stop joins those threads first.
FakeRecordDevice::~FakeRecordDevice() { Stop(); }

// With port 0 the system picks a free port, and Port and Address give the chosen one once this has
// succeeded.
framework::errors::Status FakeRecordDevice::Start() { return server_.Start(options_.host, options_.port); }
void FakeRecordDevice::Stop() { server_.Stop(); }

void FakeRecordDevice::Script(const std::string& path, DeviceScript script) {
  std::lock_guard lock(mu_);
  // A second script for the same path replaces the first, along with its remaining count; scripts
  // do not queue up.
  scripts_[path] = std::move(script);
}

void FakeRecordDevice::ClearScripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

std::vector<HttpRequest> FakeRecordDevice::Requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so a caller can go through it while further requests are
  // being logged.
  return log_;
}

std::vector<HttpRequest> FakeRecordDevice::RequestsTo(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<HttpRequest> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeRecordDevice::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

std::vector<std::string> FakeRecordDevice::IssuedTokens() const {
  std::lock_guard lock(mu_);
  return issued_;
}

void FakeRecordDevice::ExpireTokens() {
  std::lock_guard lock(mu_);
  // issued_ is left alone, so a test can still compare old tokens with the one a later login hands
  // out.
  tokens_.clear();
}

std::string FakeRecordDevice::HostName() const {
  std::lock_guard lock(mu_);
  return state_["hostName"].get<std::string>();
}

Json FakeRecordDevice::State(const std::string& key) const {
  std::lock_guard lock(mu_);
  // Looks the key up rather than indexing, so a section not written yet, such as "audio", comes
  // back as null.
  auto it = state_.find(key);
  return it == state_.end() ? Json() : *it;
}

void FakeRecordDevice::SetState(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  // The value replaces the section without a type check, and Answer relies on the types:
  // "password" has to remain a string and "reboots" a number, for example.
  state_[key] = std::move(value);
}

std::map<std::string, std::string> FakeRecordDevice::Firmware() const {
  std::lock_guard lock(mu_);
  return firmware_;
}

HttpReply FakeRecordDevice::Handle(const HttpRequest& req) {
  const Operation* op = FindOperation(req.path);
  // Runs before scripts are looked up, so a request with the wrong method gets its 405 and does
  // not use up a script's count. It is logged here because the usual logging further down is not
  // reached.
  if (op != nullptr && req.method != op->method) {
    if (options_.keep_log) {
      std::lock_guard lock(mu_);
      log_.push_back(req);
    }
    HttpReply reply = PlainReply(405, "405 method not allowed");
    reply.headers.emplace_back("Allow", std::string(op->method));
    return reply;
  }

  // Stays null when there is no body, the type is not JSON or the text does not parse; the code
  // below therefore tests is_object before looking inside. Matching only the start of the type
  // lets a charset suffix through.
  Json body;
  if (!req.body.empty() && req.Header("Content-Type").rfind("application/json", 0) == 0) {
    auto parsed = json::Parse(req.body);
    if (parsed) body = *parsed;
  }
  std::map<std::string, std::string> fields;
  // The file contents are views into req.body, valid only as long as the request; Answer copies
  // what it keeps.
  std::map<std::string, std::pair<std::string, std::string_view>> files;
  ParseMultipart(req, fields, files);

  // The token is taken only from where the operation carries it; one sent
  // anywhere else is no token at all, as on a device.
  std::optional<std::string> token;
  if (op != nullptr) {
    switch (op->token) {
      case TokenAt::kQuery:
        token = req.QueryValue("token");
        break;
      case TokenAt::kJsonBody:
        if (body.is_object() && body.contains("token") && body["token"].is_string())
          token = body["token"].get<std::string>();
        break;
      case TokenAt::kForm:
        if (auto f = fields.find("token"); f != fields.end()) token = f->second;
        break;
      case TokenAt::kNone:
        break;
    }
  }
  // Covers only a token missing from its place. Whether a token that was found is known gets
  // decided in Answer, so a script can override that verdict, or skip it with apply set to false.
  const bool misplaced = op != nullptr && op->token != TokenAt::kNone && !token;

  std::optional<DeviceScript> script;
  Json envelope;
  {
    // Logging, counting down the script and changing the state happen under one lock, so the log
    // order matches the order in which requests took effect. Scripted delays are carried out later
    // by the server, without this lock.
    std::lock_guard lock(mu_);
    if (options_.keep_log) log_.push_back(req);
    if (misplaced) {
      envelope = Envelope(kTokenExpired, "token expired");
    } else {
      if (auto it = scripts_.find(req.path); it != scripts_.end()) {
        // Copied before the countdown, as the entry may be erased on the next line. With times at
        // 2 the first request leaves 1, the second reaches 0 and removes the entry, and the third
        // gets the device's own answer.
        script = it->second;
        if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(it);
      }
      // An unknown path leaves the envelope null, which becomes a 404 below before any override
      // applies; scripts cannot add operations, though one set for such a path is still counted
      // down.
      if (op == nullptr)
        envelope = Json();
      else if (!script || script->apply)
        envelope = Answer(req, token.value_or(""), body, fields, files);
      else
        envelope = Envelope(1, "");
    }
  }

  if (envelope.is_null()) return PlainReply(404, "404 page not found");
  HttpReply reply;
  if (script) {
    // Overrides are laid over the finished envelope, so members the script leaves unset keep what
    // Answer produced, and state changes made by Answer stand even if the reply reports a failure.
    if (script->result) envelope["result"] = *script->result;
    if (script->err_msg) envelope["errMsg"] = *script->err_msg;
    if (script->data) {
      if (script->data->is_null())
        envelope.erase("data");
      else
        envelope["data"] = *script->data;
    }
    if (script->http_status) reply.status = *script->http_status;
    reply.delay = script->delay;
    reply.trickle = script->trickle;
    reply.close_without_reply = script->close_without_reply;
    reply.close_after_headers = script->close_after_headers;
  }
  // Raw bytes go out exactly as given, without the newline that ends a normal envelope, and they
  // win over the result, message and data overrides.
  reply.body = script && script->raw_body ? *script->raw_body : json::Dump(envelope) + "\n";
  return reply;
}

Json FakeRecordDevice::Answer(const HttpRequest& req, const std::string& token, const Json& body,
                              const std::map<std::string, std::string>& fields,
                              const std::map<std::string, std::pair<std::string, std::string_view>>& files) {
  // Cutting five characters is valid because Handle calls this only for paths found in the table.
  std::string op = req.path.substr(5);  // after "/sdk/"

  if (op == "LoginSystem") {
    std::string user, pass;
    std::int64_t md5_flag = 0;
    json::Get(body, "userName", user);
    json::Get(body, "password", pass);
    try {
      json::Get(body, "md5Flag", md5_flag);
    } catch (const std::exception&) {
    }
    // The user name is hashed here from the plain option, while the password is compared with the
    // digest in the state, so a changed password takes effect at the next login.
    if (md5_flag != 1 || user != framework::tools::Md5(options_.username) ||
        pass != state_["password"].get<std::string>())
      return Envelope(-1, "用户名或密码错误");
    // The counter and the port make tokens distinct between logins and between devices running
    // side by side: the first login on port 41000 yields tok000001-41000. Earlier tokens remain
    // valid.
    std::string token = fmt::format("tok{:06d}-{}", next_token_++, server_.Port());
    tokens_.insert(token);
    issued_.push_back(token);
    return Envelope(1, "", Json{{"token", token}, {"deviceID", std::to_string(options_.device_id)}});
  }

  // Every other call carries a token that a login issued.
  if (!tokens_.contains(token)) return Envelope(kTokenExpired, "token expired");

  // Replaces the whole section with the body minus its token, without merging: after a
  // SetCourseConfig holding only a title, GetCourseConfig returns only that title. A body that is
  // no object stores an empty one.
  auto store = [&](const char* key) {
    Json copy = body.is_object() ? body : Json::object();
    copy.erase("token");
    state_[key] = copy;
    return Envelope(1, "");
  };

  if (op == "CheckSysAlive") return Envelope(1, "");
  if (op == "GetSysVersion" || op == "GetSysInfoConfig") return Envelope(1, "", state_["sysInfo"]);
  if (op == "SetSysHostName") {
    std::string name;
    json::Get(body, "hostName", name);
    if (name.empty()) return Envelope(-1, "hostName is empty");
    state_["hostName"] = name;
    // The name is held in two places, and both must change together or GetSysInfoConfig would go
    // on reporting the old one.
    state_["sysInfo"]["devName"] = name;
    return Envelope(1, "");
  }
  if (op == "RecoverSystem") {
    state_["recovers"] = state_["recovers"].get<int>() + 1;
    return Envelope(1, "");
  }
  if (op == "RebootSystem") {
    state_["reboots"] = state_["reboots"].get<int>() + 1;
    return Envelope(1, "");
  }
  if (op == "ChangeWebUserPwd") {
    std::string old_pwd, new_pwd;
    json::Get(body, "oldpasswd", old_pwd);
    json::Get(body, "newpasswd", new_pwd);
    if (old_pwd != state_["password"].get<std::string>()) return Envelope(-1, "old password is wrong");
    // Stored as received, so the client has to send the new password in the same hashed form it
    // will use to log in. Tokens already issued keep working.
    state_["password"] = new_pwd;
    return Envelope(1, "");
  }
  if (op == "file/upload") {
    // Files are keyed by the name of their form part, which here is itself "filename". A part with
    // name="filename"; filename="rom.bin" is stored as /tmp/update/rom.bin, a key in firmware_
    // only; nothing is written to disk.
    auto f = files.find("filename");
    if (f == files.end()) return Envelope(-1, "no file");
    std::string stored = "/tmp/update/" + f->second.first;
    firmware_[stored] = std::string(f->second.second);
    state_["uploadPathIndex"] = fields.contains("iDefPath") ? fields.at("iDefPath") : "";
    return Envelope(1, "", Json{{"fileName", stored}});
  }
  if (op == "UpdateSystem") {
    std::string name;
    json::Get(body, "fileName", name);
    // Accepts only a name that an earlier upload returned, so the upload has to come first.
    if (!firmware_.contains(name)) return Envelope(-1, "file not found");
    state_["updatedRom"] = name;
    return Envelope(1, "");
  }
  if (op == "StartRecord" || op == "StopRecord" || op == "PauseRecord") {
    // Start gives 1, stop 0 and pause 2, whatever the state was before; pausing an idle recorder
    // is accepted too.
    state_["recordStatus"]["recordStatus"] = op == "StartRecord" ? 1 : op == "StopRecord" ? 0 : 2;
    return Envelope(1, "");
  }
  if (op == "GetRecordStatus") return Envelope(1, "", state_["recordStatus"]);
  if (op == "GetChannelStatus") return Envelope(1, "", state_["channels"]);
  if (op == "AddRemoteDevice") {
    Json copy = body.is_object() ? body : Json::object();
    copy.erase("token");
    // Appends without comparing, so adding the same device twice leaves two entries.
    state_["remoteDevices"].push_back(copy);
    return Envelope(1, "");
  }
  if (op == "SetChannelBaseConfig") {
    Json copy = body.is_object() ? body : Json::object();
    copy.erase("token");
    std::int64_t idx = 0;
    json::Get(copy, "channel_idx", idx);
    // Object keys are text, so index 14 is kept under "14"; configuring the same channel again
    // replaces its earlier entry.
    state_["channelBase"][std::to_string(idx)] = copy;
    return Envelope(1, "");
  }
  if (op == "WebGetDirectState") return Envelope(1, "", state_["direct"]);
  if (op == "OperateDirectChannel") return store("directChannel");
  if (op == "OperateAutotrackCmd") {
    state_["autotrack"] = ToInt(req.QueryValue("mode"));
    return Envelope(1, "");
  }
  if (op == "OperateDivisionCmd") {
    state_["division"] = Json{{"channel", ToInt(req.QueryValue("channel"))}, {"mode", ToInt(req.QueryValue("mode"))}};
    return Envelope(1, "");
  }
  if (op == "SetAudioConfig") return store("audio");
  if (op == "OperateSoundCmd") {
    state_["sound"] = Json{{"volumeIn", ToInt(req.QueryValue("volumeIn"))}};
    return Envelope(1, "");
  }
  if (op == "SetRecordConfig") return store("recordConfig");
  if (op == "GetCourseConfig") return Envelope(1, "", state_["course"]);
  if (op == "SetCourseConfig") return store("course");
  if (op == "GetNetworkConfig") return Envelope(1, "", state_["network"]);
  if (op == "SetNetworkConfig") {
    Json copy = body.is_object() ? body : Json::object();
    copy.erase("token");
    // Each address family is replaced on its own, so a request carrying only ipv4 leaves the ipv6
    // settings as they were.
    if (copy.contains("ipv4")) state_["network"]["ipv4"] = copy["ipv4"];
    if (copy.contains("ipv6")) state_["network"]["ipv6"] = copy["ipv6"];
    return Envelope(1, "");
  }
  if (op == "GetUploadConfig") return Envelope(1, "", state_["upload"]);
  if (op == "SetUploadConfig") return store("upload");
  // Null rather than an error envelope, because Handle turns null into a 404.
  return Json();
}

}  // namespace fakes
