/*
 * Exercises RecordDevice against a fake device over real HTTP. A session logs in, keeps the token
 * and adds it to later calls in the query, the JSON body or a form field, depending on the
 * operation. The tests read the fake's request log to check what was sent, script its replies to
 * produce failures, and look at its state to see what took effect. Most of them call LogIn first,
 * which also empties the log, so that request counts start from zero.
 */
#include "tools/recorddevice/record_device.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fakes/recorddevice/fake_device.h"
#include "framework/tools/md5.h"
#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "tools/request/client.h"

// Records are written with designated initializers naming only what matters.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tools::recorddevice {
namespace {

using namespace std::chrono_literals;
namespace json = framework::json;
using framework::tools::Md5;
using json::Json;

// SetUp makes a session but does not log in, so that a test of the login itself finds its request
// as the first one in the log. The client's limit of two seconds bounds each call if the fake
// stops answering.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    dev_ = std::make_unique<RecordDevice>(fake_.Address(), Md5("admin"), Md5("admin"),
                                          request::NewClient(request::WithTimeout(2s)));
  }
  void LogIn() {
    ASSERT_TRUE(dev_->Login(ctx_));
    fake_.ClearLog();
  }

  fakes::FakeRecordDevice fake_;
  std::unique_ptr<RecordDevice> dev_;
  Context ctx_;
};

// Returns member names in the order the JSON holds them. The expected lists are not alphabetical,
// so the comparison relies on Json keeping the order in which members were written.
std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(DeviceTest, LoginSendsMd5LoginAndKeepsToken) {
  auto resp = dev_->Login(ctx_);
  ASSERT_TRUE(resp) << resp.error().Text();
  auto log = fake_.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/sdk/LoginSystem");
  // Compared as text, which fixes the member order, the numeric md5Flag and the newline at the end
  // of the body.
  EXPECT_EQ(log[0].body,
            "{\"userName\":\"" + Md5("admin") + "\",\"password\":\"" + Md5("admin") + "\",\"md5Flag\":1}\n");
  EXPECT_EQ(dev_->Token(), fake_.IssuedTokens().back());
  EXPECT_EQ(resp->token, dev_->Token());
  EXPECT_EQ(resp->device_id, "20240001");

  // A refused login leaves the earlier token in place.
  std::string kept = dev_->Token();
  fakes::DeviceScript refuse;
  refuse.result = -1;
  refuse.err_msg = "denied";
  refuse.apply = false;
  fake_.Script("/sdk/LoginSystem", refuse);
  auto again = dev_->Login(ctx_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "result: -1, errMsg: denied");
  EXPECT_EQ(dev_->Token(), kept);

  // This session has never logged in successfully, so there is no earlier token to keep and it
  // stays empty.
  RecordDevice wrong(fake_.Address(), Md5("admin"), Md5("nope"), request::NewClient());
  EXPECT_FALSE(wrong.Login(ctx_));
  EXPECT_EQ(wrong.Token(), "");
}

// Every operation: method, path, where the token travels, and the body or
// query keys, as the fake device received them.
TEST_F(DeviceTest, EveryOperationOnTheWire) {
  LogIn();
  const std::string token = dev_->Token();
  // The process id goes into the directory and not into the file name, because the device stores
  // the image under its base name and the checks below expect exactly update.bin.
  std::string rom = ::testing::TempDir() + "/rom_" + std::to_string(::getpid()) + "/update.bin";
  std::filesystem::create_directories(std::filesystem::path(rom).parent_path());
  std::ofstream(rom) << "ROMDATA";

  enum class Place { Query, Body, Form, None };
  struct Case {
    std::string name;
    // Reduced to a bool so that operations with different result types fit into one table.
    std::function<bool()> call;
    std::string method;
    std::string path;
    Place token;
    std::vector<std::string> keys;  // body keys in order, or query names in sorted order
  };
  auto ok = [](const auto& r) { return r.has_value(); };
  SetChannelBaseConfigReq base;
  // The session must overwrite a token set by the caller: the body check below compares the member
  // with the session's own token.
  base.token = "caller's token";
  base.video_input_src = {1, 2};
  const std::vector<Case> cases = {
      {"ChangePassword",
       [&] { return ok(dev_->ChangePassword(ctx_, "admin", Md5("admin"), Md5("admin"))); },
       "POST",
       "/sdk/ChangeWebUserPwd",
       Place::Body,
       {"token", "username", "oldpasswd", "newpasswd"}},
      {"CheckSysAlive",
       [&] { return ok(dev_->CheckSysAlive(ctx_)); },
       "GET",
       "/sdk/CheckSysAlive",
       Place::Query,
       {"token"}},
      {"GetSystemInfo",
       [&] { return ok(dev_->GetSystemInfo(ctx_)); },
       "GET",
       "/sdk/GetSysVersion",
       Place::Query,
       {"token"}},
      {"GetSysInfoConfig",
       [&] { return ok(dev_->GetSysInfoConfig(ctx_)); },
       "GET",
       "/sdk/GetSysInfoConfig",
       Place::Query,
       {"token"}},
      {"SetSysHostName",
       [&] { return ok(dev_->SetSysHostName(ctx_, "room-101")); },
       "GET",
       "/sdk/SetSysHostName",
       Place::Body,
       {"hostName", "token"}},
      {"RecoverSystem",
       [&] { return ok(dev_->RecoverSystem(ctx_)); },
       "GET",
       "/sdk/RecoverSystem",
       Place::Query,
       {"token"}},
      {"RebootSystem",
       [&] { return ok(dev_->RebootSystem(ctx_)); },
       "GET",
       "/sdk/RebootSystem",
       Place::Query,
       {"token"}},
      {"UploadFile",
       [&] { return ok(dev_->UploadFile(ctx_, rom, 1)); },
       "POST",
       "/sdk/file/upload",
       Place::Form,
       {"iDefPath", "token"}},
      {"UpdateROM",
       [&] { return ok(dev_->UpdateROM(ctx_, "/tmp/update/update.bin")); },
       "POST",
       "/sdk/UpdateSystem",
       Place::Body,
       {"token", "fileName"}},
      {"Control start",
       [&] { return ok(dev_->Control(ctx_, "start")); },
       "GET",
       "/sdk/StartRecord",
       Place::Query,
       {"token"}},
      {"Control stop",
       [&] { return ok(dev_->Control(ctx_, "stop")); },
       "GET",
       "/sdk/StopRecord",
       Place::Query,
       {"token"}},
      {"Control pause",
       [&] { return ok(dev_->Control(ctx_, "pause")); },
       "GET",
       "/sdk/PauseRecord",
       Place::Query,
       {"token"}},
      {"Control reboot",
       [&] { return ok(dev_->Control(ctx_, "reboot")); },
       "GET",
       "/sdk/RebootSystem",
       Place::Query,
       {"token"}},
      {"GetRecordStatus",
       [&] { return ok(dev_->GetRecordStatus(ctx_, 2, "main")); },
       "GET",
       "/sdk/GetRecordStatus",
       Place::Query,
       {"channel", "stream", "token"}},
      {"GetChannelStatus",
       [&] { return ok(dev_->GetChannelStatus(ctx_)); },
       "GET",
       "/sdk/GetChannelStatus",
       Place::Query,
       {"token"}},
      {"AddRemoteDevice",
       [&] {
         return ok(dev_->AddRemoteDevice(ctx_, {1, 3, 0, "rtsp://10.0.0.2:554/live/ch1", "x"}));
       },
       "POST",
       "/sdk/AddRemoteDevice",
       Place::Body,
       {"protocol", "nodeId", "devId", "devMajorUrl", "token"}},
      {"SetChannelBaseConfig",
       [&] { return ok(dev_->SetChannelBaseConfig(ctx_, base)); },
       "POST",
       "/sdk/SetChannelBaseConfig",
       Place::Body,
       {"channel_idx",
        "channel_type",
        "channel_name",
        "file_path",
        "source_id",
        "com_method",
        "recycle",
        "type",
        "vga_mode",
        "interlaced",
        "source_fps",
        "source_width",
        "source_height",
        "raw_fps",
        "raw_width",
        "raw_height",
        "input_resolution_mode",
        "input_frameRatio_mode",
        "has_ptz",
        "enable_ptz",
        "auto_cutid",
        "local_phy_chn_num",
        "input_type",
        "monitor_chn",
        "source_fix",
        "is_ite6801",
        "is_ite7704",
        "video_input_src",
        "input_src_name",
        "splice_width",
        "splice_hight",
        "auto_connect",
        "m_protocol_type",
        "camera_type",
        "camera_fiexd",
        "enable_comchn_resolution_4k",
        "channel",
        "token"}},
      {"GetDirectChannel",
       [&] { return ok(dev_->GetDirectChannel(ctx_)); },
       "GET",
       "/sdk/WebGetDirectState",
       Place::Query,
       {"channel", "token"}},
      {"OperateDirectChannel",
       [&] {
         return ok(dev_->OperateDirectChannel(ctx_, {"", 0, {{0, 10}, {1, 14}}}));
       },
       "POST",
       "/sdk/OperateDirectChannel",
       Place::Body,
       {"token", "target", "direct"}},
      {"OperateAutotrackCmd",
       [&] { return ok(dev_->OperateAutotrackCmd(ctx_, 1)); },
       "POST",
       "/sdk/OperateAutotrackCmd",
       Place::Query,
       {"mode", "token"}},
      {"OperateDivisionCmd",
       [&] { return ok(dev_->OperateDivisionCmd(ctx_, 0, 5)); },
       "GET",
       "/sdk/OperateDivisionCmd",
       Place::Query,
       {"channel", "mode", "token"}},
      {"SetAudioConfig",
       [&] {
         return ok(dev_->SetAudioConfig(ctx_, {"", 1, 48000, 16, 128000}));
       },
       "POST",
       "/sdk/SetAudioConfig",
       Place::Body,
       {"token", "samplechannel", "samplerate", "samplebit", "bitrate"}},
      {"OperateSoundCmd",
       [&] { return ok(dev_->OperateSoundCmd(ctx_, {.volume_in = 0, .volume_out = 5})); },
       "POST",
       "/sdk/OperateSoundCmd",
       Place::Query,
       {"token", "volumeIn"}},
      {"SetRecordConfig",
       [&] {
         return ok(dev_->SetRecordConfig(ctx_, {"", 1, 240, 0, 0, 0, {{0, 1}, {14, 0}}}));
       },
       "POST",
       "/sdk/SetRecordConfig",
       Place::Body,
       {"token", "splitFile", "duration", "autoRecordStartingPgm", "autoRecordStartingPgm2", "autoRecordStartingRes",
        "recordArr"}},
      {"GetCourse", [&] { return ok(dev_->GetCourse(ctx_)); }, "GET", "/sdk/GetCourseConfig", Place::Query, {"token"}},
      {"SetCourse",
       [&] { return ok(dev_->SetCourse(ctx_, {.class_room = "101", .title = "Maths"})); },
       "POST",
       "/sdk/SetCourseConfig",
       Place::Body,
       {"token", "classRoom", "grade", "lectureTopic", "school", "subject", "speaker", "title", "number"}},
      {"GetNetworkConfig",
       [&] { return ok(dev_->GetNetworkConfig(ctx_)); },
       "GET",
       "/sdk/GetNetworkConfig",
       Place::Query,
       {"token"}},
      {"SetNetworkConfig",
       [&] { return ok(dev_->SetNetworkConfig(ctx_, {.type = 0, .ipv4 = {.dhcp = 0}})); },
       "POST",
       "/sdk/SetNetworkConfig",
       Place::Body,
       {"token", "type", "ipv4", "ipv6"}},
      {"GetUploadConfig",
       [&] { return ok(dev_->GetUploadConfig(ctx_)); },
       "GET",
       "/sdk/GetUploadConfig",
       Place::Query,
       {"token"}},
      {"SetUploadConfig",
       [&] { return ok(dev_->SetUploadConfig(ctx_, {.server_ip = "10.0.0.1", .server_port = 21})); },
       "POST",
       "/sdk/SetUploadConfig",
       Place::Body,
       {"token", "serverIp", "serverPort", "serverName", "serverPasswd", "serverDir", "maxTaskCnt", "curTaskcnt",
        "enableResUpload", "recordStopUpload", "enableUploadDel", "historyTask", "enableTimeUpload",
        "uploadStartTimeHH", "uploadStartTimeMM", "uploadEndTimeHH", "uploadEndTimeMM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log for each case lets the size check prove that one call makes exactly one
    // request, with no hidden login or retry.
    fake_.ClearLog();
    EXPECT_TRUE(c.call());
    auto log = fake_.Requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& r = log[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    switch (c.token) {
      case Place::Query: {
        EXPECT_EQ(r.QueryValue("token"), token);
        std::vector<std::string> names;
        // Splits the query at '&' and keeps what stands before '='. For example
        // channel=0&mode=5&token=T gives channel, mode, token, and the names are compared in the
        // order they were sent.
        for (const auto& pair : [&] {
               std::vector<std::string> parts;
               std::string q = r.query;
               for (std::size_t p = 0; p <= q.size();) {
                 auto amp = q.find('&', p);
                 // For the last pair amp is npos, so the length is huge and substr clips it to the
                 // rest of the string; the loop then ends at the next line.
                 parts.push_back(q.substr(p, amp - p));
                 if (amp == std::string::npos) break;
                 p = amp + 1;
               }
               return parts;
             }())
          names.push_back(pair.substr(0, pair.find('=')));
        EXPECT_EQ(names, c.keys);
        // A POST whose parameters travel in the query must not carry a body as well.
        if (c.method == "POST") {
          EXPECT_EQ(r.body, "");
        }
        break;
      }
      case Place::Body: {
        // The token must not appear a second time in the URL of a body operation, so the query has
        // to be empty.
        EXPECT_EQ(r.query, "");
        EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
        auto body = Json::parse(r.body);
        EXPECT_EQ(body["token"], token);
        EXPECT_EQ(Keys(body), c.keys);
        break;
      }
      case Place::Form: {
        EXPECT_EQ(r.query, "");
        // In the raw multipart text a blank line separates a field's header from its value, hence
        // the doubled CR LF in the search. Matching up to the next line break makes sure that the
        // value is complete.
        EXPECT_NE(r.body.find("name=\"token\"\r\n\r\n" + token + "\r\n"), std::string::npos);
        EXPECT_NE(r.body.find("name=\"iDefPath\"\r\n\r\n1\r\n"), std::string::npos);
        // The form names the file by its last path component; the local directory is not sent.
        EXPECT_NE(r.body.find("name=\"filename\"; filename=\"update.bin\""), std::string::npos);
        break;
      }
      case Place::None:
        break;
    }
  }
  // What the device did with them.
  EXPECT_EQ(fake_.HostName(), "room-101");
  // A volume of zero is a real setting and does reach the device through the query, although the
  // JSON form of the same record leaves a zero out, as EncodingRules shows.
  EXPECT_EQ(fake_.State("sound")["volumeIn"], 0);
  EXPECT_EQ(fake_.State("updatedRom"), "/tmp/update/update.bin");
  // The key is the path under which the device stored the upload, the same one that the UpdateROM
  // case passes.
  EXPECT_EQ(fake_.Firmware().at("/tmp/update/update.bin"), "ROMDATA");
  // The request filled in ipv4 alone; ipv6 is still sent, with its default dhcp of 0.
  EXPECT_EQ(fake_.State("network")["ipv6"], Json({{"dhcp", 0}}));
  EXPECT_EQ(fake_.State("division"), Json({{"channel", 0}, {"mode", 5}}));
  std::filesystem::remove_all(std::filesystem::path(rom).parent_path());
}

TEST_F(DeviceTest, RepliesDecodeIntoRecords) {
  LogIn();
  auto info = dev_->GetSystemInfo(ctx_);
  ASSERT_TRUE(info) << info.error().Text();
  // A number in this reply, whereas the login reply carries the same id as a string.
  EXPECT_EQ(info->device_id, 20240001);
  EXPECT_EQ(info->kernel_verion, "4.9.88");
  EXPECT_EQ(info->ntp_enable, 1);
  auto channels = dev_->GetChannelStatus(ctx_);
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->size(), 6u);
  EXPECT_EQ((*channels)[2].name, "老师全景");
  EXPECT_EQ((*channels)[5].channel, 17);
  auto direct = dev_->GetDirectChannel(ctx_);
  // Two levels are checked: the outer one says that the call succeeded, the inner one that the
  // device had a director state to report.
  ASSERT_TRUE(direct && direct->has_value());
  EXPECT_EQ((*direct)->CurrentPosition(14), 1);
  // A channel that is not in the state gives -1 and not an error.
  EXPECT_EQ((*direct)->CurrentPosition(99), -1);
  auto net = dev_->GetNetworkConfig(ctx_);
  ASSERT_TRUE(net && net->ipv4);
  EXPECT_EQ(net->ipv4->ip, "127.0.0.1");

  // Member names in another case still decode; 16-bit range is checked.
  fakes::DeviceScript s;
  // 70000 does not fit in 16 bits. The whole reply has to be refused, since cutting the value down
  // would quietly yield 4464.
  s.data = Json{{"DEVICEID", 5}, {"Language", 70000}};
  fake_.Script("/sdk/GetSysVersion", s);
  EXPECT_FALSE(dev_->GetSystemInfo(ctx_));
  s.data = Json{{"DEVICEID", 5}, {"Language", 2}};
  fake_.Script("/sdk/GetSysVersion", s);
  auto cased = dev_->GetSystemInfo(ctx_);
  ASSERT_TRUE(cased);
  EXPECT_EQ(cased->device_id, 5);
  EXPECT_EQ(cased->language, 2);
}

TEST_F(DeviceTest, EnvelopeRules) {
  LogIn();
  // result 1, no data: success everywhere; no director state, empty course.
  fakes::DeviceScript bare;
  // A null data member stands for a reply without data.
  bare.data = Json();
  bare.apply = false;
  for (auto path : {"/sdk/WebGetDirectState", "/sdk/GetCourseConfig", "/sdk/RebootSystem"}) fake_.Script(path, bare);
  auto direct = dev_->GetDirectChannel(ctx_);
  ASSERT_TRUE(direct);
  // Missing data is not a failure here: the call succeeds with an empty optional, while GetCourse
  // just below gives a record with empty fields.
  EXPECT_FALSE(direct->has_value());
  auto course = dev_->GetCourse(ctx_);
  ASSERT_TRUE(course);
  EXPECT_EQ(course->title, "");
  EXPECT_TRUE(dev_->RebootSystem(ctx_));

  fakes::DeviceScript busy;
  // Success is 1 in this protocol, so a result of 0 is a failure even though the HTTP status is
  // fine.
  busy.result = 0;
  busy.err_msg = "busy";
  fake_.Script("/sdk/StartRecord", busy);
  EXPECT_EQ(dev_->Control(ctx_, "start").error().Text(), "result: 0, errMsg: busy");

  // An operation without data answered with an object "data" fails to decode.
  fakes::DeviceScript object_data;
  object_data.data = Json{{"x", 1}};
  fake_.Script("/sdk/StopRecord", object_data);
  auto st = dev_->Control(ctx_, "stop");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("unmarshal response: ")) << st.error().Text();

  // HTTP-level failures keep the request builder's texts.
  fakes::DeviceScript http500;
  http500.http_status = 500;
  fake_.Script("/sdk/PauseRecord", http500);
  EXPECT_TRUE(
      dev_->Control(ctx_, "pause").error().Text().starts_with("http response rrr: method: GET. status code: 500"));
  fakes::DeviceScript garbage;
  // The status is still a success here, so the failure comes from decoding the body and gets the
  // unmarshal prefix.
  garbage.raw_body = "<html>";
  fake_.Script("/sdk/GetCourseConfig", garbage);
  EXPECT_TRUE(dev_->GetCourse(ctx_).error().Text().starts_with("unmarshal response: "));

  // Unknown actions fail before anything is sent.
  fake_.ClearLog();
  EXPECT_EQ(dev_->Control(ctx_, "rewind").error().Text(), "unknown control action \"rewind\"");
  EXPECT_TRUE(fake_.Requests().empty());
}

// The fake's scripted faults as a session meets them.
TEST_F(DeviceTest, ScriptedFaultsReachTheCaller) {
  LogIn();
  // A limit of 300 ms makes the delayed and trickled replies fail quickly. The session has to log
  // in itself, because a token belongs to the RecordDevice that obtained it.
  RecordDevice quick(fake_.Address(), Md5("admin"), Md5("admin"), request::NewClient(request::WithTimeout(300ms)));
  ASSERT_TRUE(quick.Login(ctx_));
  struct Case {
    std::string name;
    fakes::DeviceScript script;
    std::string prefix;  // "" = success
  };
  // Builds a script from the defaults and one change, so each case below names just the fault it
  // is about.
  auto with = [](auto set) {
    fakes::DeviceScript s;
    set(s);
    return s;
  };
  // The prefix tells how far the exchange got: "http execute request" when no reply arrived, "read
  // body" when the headers came but the body did not finish, "unmarshal response" when a complete
  // body could not be decoded. The trickled case shows that the time limit covers the body too.
  // 300 and 301 mark the edge between accepted and refused statuses.
  const std::vector<Case> cases = {
      {"300 counts as success", with([](auto& s) { s.http_status = 300; }), ""},
      {"301", with([](auto& s) { s.http_status = 301; }), "http response rrr: method: GET. status code: 301, body: "},
      {"not json", with([](auto& s) { s.raw_body = "oops"; }), "unmarshal response: "},
      {"closed", with([](auto& s) { s.close_without_reply = true; }), "http execute request: "},
      {"cut body", with([](auto& s) { s.close_after_headers = true; }), "read body: "},
      {"late", with([](auto& s) { s.delay = 1s; }), "http execute request: "},
      {"trickled", with([](auto& s) { s.trickle = 30ms; }), "read body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Script("/sdk/GetRecordStatus", c.script);
    auto st = quick.GetRecordStatus(ctx_, 0, "main");
    if (c.prefix.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Text().starts_with(c.prefix)) << st.error().Text();
    }
  }
  // A script can apply a number of times only.
  fakes::DeviceScript twice;
  twice.result = 0;
  // The first two calls get result 0; the third finds the script used up and gets the ordinary
  // answer.
  twice.times = 2;
  fake_.Script("/sdk/CheckSysAlive", twice);
  EXPECT_FALSE(dev_->CheckSysAlive(ctx_));
  EXPECT_FALSE(dev_->CheckSysAlive(ctx_));
  EXPECT_TRUE(dev_->CheckSysAlive(ctx_));
}

// CheckSysAlive repairs an expired session by itself: it logs in again, keeps the new token and
// reports success. The test then separates this from a login that is refused and from failures
// that have nothing to do with the token.
TEST_F(DeviceTest, ExpiredTokenLogsInAgain) {
  LogIn();
  std::string first = dev_->Token();
  fake_.ExpireTokens();
  ASSERT_TRUE(dev_->CheckSysAlive(ctx_));
  auto logins = fake_.RequestsTo("/sdk/LoginSystem");
  // LogIn emptied the log after the first login, so the one counted here is the renewal.
  EXPECT_EQ(logins.size(), 1u);
  EXPECT_NE(dev_->Token(), first);
  // A different operation works afterwards, which shows that the new token was stored in the
  // session and not just used for the keep-alive.
  EXPECT_TRUE(dev_->GetSystemInfo(ctx_));

  // When the new login fails, its error is the answer.
  fake_.ExpireTokens();
  fakes::DeviceScript refuse;
  refuse.result = -7;
  refuse.err_msg = "locked";
  refuse.apply = false;
  fake_.Script("/sdk/LoginSystem", refuse);
  // The caller sees why the login was refused, not the token failure that led to it.
  EXPECT_EQ(dev_->CheckSysAlive(ctx_).error().Text(), "result: -7, errMsg: locked");

  // Other failures of the keep-alive are not retried.
  fake_.ClearScripts();
  // The tokens are still expired from the step above, so a fresh login is needed; otherwise the
  // keep-alive would fail for that reason and not for the scripted one.
  ASSERT_TRUE(dev_->Login(ctx_));
  fake_.ClearLog();
  fakes::DeviceScript other;
  // A result that does not mean an expired token goes straight to the caller, and the log must
  // show no login.
  other.result = -51;
  other.err_msg = "odd";
  fake_.Script("/sdk/CheckSysAlive", other);
  EXPECT_EQ(dev_->CheckSysAlive(ctx_).error().Text(), "result: -51, errMsg: odd");
  EXPECT_TRUE(fake_.RequestsTo("/sdk/LoginSystem").empty());
}

// For UpdateROM a result of -123 counts as success even though the envelope carries an error text.
// -124 is tried as its neighbour to show that one value is accepted and not a range.
TEST_F(DeviceTest, UpdateRomAcceptsMinus123) {
  LogIn();
  fakes::DeviceScript s;
  s.apply = false;
  s.result = -123;
  s.err_msg = "updating";
  fake_.Script("/sdk/UpdateSystem", s);
  EXPECT_TRUE(dev_->UpdateROM(ctx_, "rom.bin"));
  s.result = -124;
  fake_.Script("/sdk/UpdateSystem", s);
  EXPECT_EQ(dev_->UpdateROM(ctx_, "rom.bin").error().Text(), "result: -124, errMsg: updating");
}

TEST_F(DeviceTest, SetNetworkConfigMovesTheSession) {
  // A second fake plays the device at its new address, so that the requests after the move can be
  // told apart by which fake logged them.
  fakes::FakeRecordDevice moved;
  ASSERT_TRUE(moved.Start());
  LogIn();
  std::string old_address = fake_.Address();

  // An empty address keeps the session where it is.
  ASSERT_TRUE(dev_->SetNetworkConfig(ctx_, {.ipv4 = {.dhcp = 1}}));
  EXPECT_EQ(dev_->Url(), old_address);

  // The device answers a failure, but the address is switched all the same.
  fakes::DeviceScript fail;
  fail.result = 0;
  fail.err_msg = "applying";
  fake_.Script("/sdk/SetNetworkConfig", fail);
  // The session takes ip over as its whole address, so the value includes the port on which the
  // second fake listens.
  SetNetworkConfigReq req{.type = 0, .ipv4 = {.dhcp = 0, .ip = moved.Address(), .mask = "255.0.0.0"}};
  EXPECT_EQ(dev_->SetNetworkConfig(ctx_, req).error().Text(), "result: 0, errMsg: applying");
  // Both requests went to the old address; the switch takes effect after the request and not
  // before it.
  EXPECT_EQ(fake_.RequestsTo("/sdk/SetNetworkConfig").size(), 2u);
  EXPECT_EQ(dev_->Url(), moved.Address());
  auto body = Json::parse(fake_.RequestsTo("/sdk/SetNetworkConfig").back().body);
  // The gateway and dns were left empty and are omitted from the body, while dhcp is written even
  // when it is 0.
  EXPECT_EQ(body["ipv4"], Json({{"dhcp", 0}, {"ip", moved.Address()}, {"mask", "255.0.0.0"}}));
  EXPECT_EQ(body["ipv6"], Json({{"dhcp", 0}}));

  // Logging in is the first call after the move. It has to reach the second fake, and the first
  // one must see none.
  EXPECT_TRUE(dev_->Login(ctx_));
  EXPECT_EQ(moved.RequestsTo("/sdk/LoginSystem").size(), 1u);
  EXPECT_EQ(fake_.RequestsTo("/sdk/LoginSystem").size(), 0u);
}

TEST_F(DeviceTest, UploadFileSendsTheFileByName) {
  LogIn();
  // The file is opened before anything is sent, so a wrong path fails with the system's message
  // and leaves the log empty.
  auto missing = dev_->UploadFile(ctx_, "/nonexistent/dir/update.bin", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open /nonexistent/dir/update.bin: No such file or directory");
  EXPECT_TRUE(fake_.Requests().empty());

  std::string path = ::testing::TempDir() + "/update_" + std::to_string(::getpid()) + ".bin";
  std::string content(300000, '\0');
  // Since 7 is odd, i * 7 runs through all 256 byte values, among them zero bytes and line breaks,
  // so a transfer that treated the image as text would alter it.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::ofstream(path, std::ios::binary) << content;
  auto stored = dev_->UploadFile(ctx_, path, 1);
  ASSERT_TRUE(stored) << stored.error().Text();
  std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_EQ(stored->file_name, "/tmp/update/" + name);
  EXPECT_EQ(fake_.Firmware().at(stored->file_name), content);
  // A string and not a number, because the index arrives as a form field.
  EXPECT_EQ(fake_.State("uploadPathIndex"), "1");
  // UpdateROM takes the path that the device returned, not the local one, so the upload has to
  // come first.
  ASSERT_TRUE(dev_->UpdateROM(ctx_, stored->file_name));
  std::filesystem::remove(path);
}

// The firmware upload has a client of its own with a long time limit: a
// device slower than the session's limit still takes the image.
TEST_F(DeviceTest, FirmwareUploadOutlastsTheSessionTimeLimit) {
  // 300 ms is below the 900 ms delay scripted further down, so a call that used the session's own
  // client would time out.
  RecordDevice quick(fake_.Address(), Md5("admin"), Md5("admin"), request::NewClient(request::WithTimeout(300ms)));
  ASSERT_TRUE(quick.Login(ctx_));
  std::string path = ::testing::TempDir() + "/slow_" + std::to_string(::getpid()) + ".bin";
  std::ofstream(path, std::ios::binary) << "ROMDATA";
  fakes::DeviceScript slow;
  slow.delay = 900ms;
  fake_.Script("/sdk/file/upload", slow);
  // The same delay on an ordinary call is the control: it must fail, which proves that the delay
  // really exceeds the session's limit.
  fake_.Script("/sdk/GetSysVersion", slow);
  auto up = quick.UploadFile(ctx_, path, 1);
  EXPECT_TRUE(up) << up.error().Text();
  auto info = quick.GetSystemInfo(ctx_);
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().Text().starts_with("http execute request: ")) << info.error().Text();
  std::filesystem::remove(path);
}

// Reads one figure from the process status. For a line such as "VmRSS:    5120 kB" the text after
// the colon is parsed; stol skips the leading blanks and stops before the unit, giving 5120. A key
// that is not found gives -1.
long StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// A firmware image is streamed from its file, never held whole: a 256 MiB
// upload grows the client's peak memory by far less than the file. The
// client runs in a child process so that the fake's copy does not count.
TEST(DeviceUpload, LargeFirmwareIsStreamedFromTheFile) {
  constexpr std::uintmax_t kFileSize = 256u << 20;
  // 32 << 10 KiB is 32 MiB, an eighth of the file, so holding the whole image even once would go
  // far past it.
  constexpr long kLimitKiB = 32 << 10;
  fakes::FakeRecordDevice::Options options;
  options.keep_log = false;
  fakes::FakeRecordDevice fake(options);
  // The fake starts before the fork and its server threads stay in the parent, since fork copies
  // just the calling thread. The child therefore talks to it over the network like any other
  // client.
  ASSERT_TRUE(fake.Start());
  std::string path = ::testing::TempDir() + "/big_" + std::to_string(::getpid()) + ".bin";
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, kFileSize);  // sparse: reads cost no disk

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through the pipe and leaves with _exit, so that it neither returns into the
  // test runner nor runs destructors for its copy of the fake.
  if (pid == 0) {
    ::close(fds[0]);
    // Writing 5 resets the recorded peak to the current resident size. Without it VmHWM could
    // still hold a peak from earlier tests. The temporary stream closes at once, so the reset is
    // done before the next line measures.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts over from here
    long before = StatusKiB("VmRSS");
    RecordDevice dev(fake.Address(), Md5("admin"), Md5("admin"), request::NewClient());
    Context ctx;
    // Stays -1 when the login or the upload fails, which the parent's check for a negative value
    // picks up.
    long growth = -1;
    if (dev.Login(ctx) && dev.UploadFile(ctx, path, 1)) growth = StatusKiB("VmHWM") - before;
    (void)!::write(fds[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(fds[1]);
  // Keeps -2 if the child dies before it writes. The parent has closed its own write end, so the
  // read then sees the end of the pipe instead of blocking.
  long growth = -2;
  (void)!::read(fds[0], &growth, sizeof growth);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove(path);
  ASSERT_GE(growth, 0) << "the upload failed";
  EXPECT_LT(growth, kLimitKiB);
  // Confirms that the upload arrived at the parent's fake, so a small growth is not the result of
  // nothing having been sent.
  EXPECT_EQ(fake.State("uploadPathIndex"), "1");
}

TEST_F(DeviceTest, AddressesMustBeHostAndPort) {
  // Each of these would change the meaning of a URL built from the address, through a path, a
  // query, a fragment, a user part, a backslash, a space or a control character. The empty address
  // is refused as well.
  for (std::string bad : std::vector<std::string>{"", "127.0.0.1/x", "h?x=1", "h#f", "user@h", "a\\b", "a b",
                                                  std::string("h\n1"), std::string("h\x7f")}) {
    SCOPED_TRACE(bad);
    RecordDevice d(bad, "u", "p", request::NewClient());
    auto st = d.Login(ctx_);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Text().starts_with("invalid device address ")) << st.error().Text();
  }
  // The refusal has to come before any connection; the fixture's fake has seen nothing up to this
  // point.
  EXPECT_TRUE(fake_.Requests().empty());
  // A host name is accepted as well as a numeric address.
  RecordDevice by_name("localhost:" + std::to_string(fake_.Port()), Md5("admin"), Md5("admin"), request::NewClient());
  EXPECT_TRUE(by_name.Login(ctx_));
}

TEST_F(DeviceTest, GetRecordStatusLogsTheReply) {
  LogIn();
  std::vector<std::string> lines;
  // The sink appends to the local vector, and the lines are examined after ResetOutput has taken
  // it out.
  framework::log::SetOutput([&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(dev_->Control(ctx_, "start"));
  auto st = dev_->GetRecordStatus(ctx_, 0, "main");
  framework::log::ResetOutput();
  ASSERT_TRUE(st);
  // 1 because the Control call above started the recording.
  EXPECT_EQ(st->record_status, 1);
  bool found = false;
  // Looks for the text inside each line, so whatever else a line holds does not matter.
  for (const auto& l : lines)
    found = found ||
            l.find("GetRecordStatus resp: {Result:1 ErrMsg: Data:{RecordStatus:1 RecordTime:0}}") != std::string::npos;
  EXPECT_TRUE(found);
}

// Threads 0 and 3 log in over and over while the other four ask for the channel status, 30 logins
// against 60 queries. The token is thus replaced while other calls are using it, and none of them
// may fail.
TEST_F(DeviceTest, SessionSharedByThreads) {
  LogIn();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        bool ok = (t % 3 == 0) ? dev_->Login(ctx_).has_value() : dev_->GetChannelStatus(ctx_).has_value();
        // The threads share this counter, so it is atomic; the check itself waits until all of
        // them are joined.
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Fixes which members a record writes and how it reads them back. Some zero or empty values are
// left out while others are always written, and a device may treat the two differently.
TEST(DeviceRecordsTest, EncodingRules) {
  EXPECT_EQ(Json(NetworkConfig{}).dump(), R"({"dhcp":0})");
  // Empty mask and dns are dropped, but a SubNet that is present is written with both members even
  // when they are empty.
  EXPECT_EQ(Json(NetworkConfig{1, "10.0.0.5", "", "10.0.0.1", "", SubNet{"", ""}}).dump(),
            R"({"dhcp":1,"ip":"10.0.0.5","gateway":"10.0.0.1","subNet":{"ip":"","mask":""}})");
  // volume_in is 0 and is left out; enable_rtmp_res is 1 and stays.
  EXPECT_EQ(Json(OperateSoundCmdReq{.token = "t", .volume_in = 0, .enable_rtmp_res = 1}).dump(),
            R"({"token":"t","enableRtmpRes":1})");
  EXPECT_EQ(Json(NetworkConfigResp{}).dump(), "{}");
  NetworkConfig decoded;
  // Set beforehand to show that decoding leaves a member alone when the JSON does not mention it.
  // The upper-case DHCP in the input also has to find the dhcp member.
  decoded.dns = "kept";
  ASSERT_TRUE(json::DecodeInto(Json::parse(R"({"DHCP":1,"ip":"1.2.3.4","subNet":{"ip":"a","mask":"b"}})"), decoded));
  EXPECT_EQ(decoded.dhcp, 1);
  EXPECT_EQ(decoded.dns, "kept");
  ASSERT_TRUE(decoded.sub_net);
  EXPECT_EQ(decoded.sub_net->mask, "b");
  EXPECT_EQ(Json(SystemInfoResp{.ntp_enable = 1}).at("ntpEnable"), 1);
}

}  // namespace
}  // namespace tools::recorddevice
